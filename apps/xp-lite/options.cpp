/*
 * Reads the command line into Options and builds the usage text, both from one table of option
 * names, kinds and help. parseOptions goes left to right, looks each name up, settles its value by
 * kind and hands it to setOption, so a repeated option keeps its last value. A positional argument
 * ends the options, and an error or a request for help ends the parse.
 */
#include "options.h"

#include <cstddef>

#include "product.h"
#include "text.h"

namespace {
enum class Kind { Text, Flag };
struct OptionDef {
  const char* name;
  Kind kind;
  const char* help;
};
// Alphabetical: the usage text lists them in this order.
const OptionDef kOptions[] = {
    {"in", Kind::Text, "输入照片文件夹（不填则弹窗选择）"},
    {"mp4", Kind::Text, "额外导出 MP4：分组标题关键字，auto = 自动挑最大的地点/节日分组"},
    {"nothumbs", Kind::Flag, "不生成缩略图（直接引用原图）"},
    {"open", Kind::Flag, "生成后用默认浏览器打开 recollect.html"},
    {"out", Kind::Text, "输出文件夹（默认：exe 同目录\\回忆相册）"},
    {"quiet", Kind::Flag, "安静模式：只输出关键信息"},
    {"version", Kind::Flag, "显示版本信息后退出"},
};

// Exact and case-sensitive. The result points into the static table; nullptr means the name is not
// in it.
const OptionDef* findOption(const std::string& name) {
  for (const OptionDef& d : kOptions) {
    if (name == d.name) return &d;
  }
  return nullptr;
}

// Only these spellings count: "yes", "tRUE" and an empty text are refused and leave *out as it
// was.
bool parseTruth(const std::string& v, bool* out) {
  static const char* const yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* y : yes) {
    if (v == y) return *out = true, true;
  }
  for (const char* n : no) {
    if (v == n) return *out = false, true;
  }
  return false;
}

// A text in double quotes with the escapes a reader needs to see it exactly.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up pass through; as negative chars they would count as
  // below 0x20 and be escaped.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += format("\\x%02x", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Every option in the table needs its line here: without one it would parse without error and its
// value be lost.
void setOption(Options& o, const std::string& name, const std::string& text, bool flag) {
  if (name == "in") o.in = text;
  if (name == "out") o.out = text;
  if (name == "mp4") o.mp4 = text;
  if (name == "nothumbs") o.nothumbs = flag;
  if (name == "open") o.open = flag;
  if (name == "quiet") o.quiet = flag;
  if (name == "version") o.version = flag;
}
}  // namespace

ParsedOptions parseOptions(const std::vector<std::string>& args) {
  ParsedOptions r;
  size_t i = 0;
  auto fail = [&](std::string line) {
    r.ok = false;
    r.errorLine = std::move(line);
    return r;
  };
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;  // a positional argument or a lone dash
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    ++i;
    bool hasValue = false;
    std::string value;
    // Only the first '=' splits: "-in=a=b" gives the name in and the value "a=b".
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const OptionDef* def = findOption(name);
    if (!def) {
      if (name == "help" || name == "h") {
        r.ok = false;
        r.help = true;
        return r;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (def->kind == Kind::Flag) {
      // A flag without '=' is true and leaves the next argument alone: in "-quiet yes", yes is
      // positional.
      bool v = true;
      if (hasValue && !parseTruth(value, &v)) {
        return fail("invalid boolean value " + quoted(value) + " for -" + name + ": parse error");
      }
      setOption(r.options, name, "", v);
      continue;
    }
    if (!hasValue) {
      // i is already past the option, so args[i] is its value, even one with a dash: "-mp4 -quiet"
      // sets mp4 to "-quiet".
      if (i >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[i++];
    }
    setOption(r.options, name, value, false);
  }
  r.options.positional.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return r;
}

std::string usageText() {
  std::string u = format("%s %s —— 老照片整理成 IE8 可看的回忆相册\n\n", kProductTitle, kProductVersion);
  u += "用法：\n  orlavo-xp.exe                        双击运行，弹文件夹选择框\n";
  u += "  orlavo-xp.exe -in D:\\照片 -out D:\\相册\n\n参数：\n";
  for (const OptionDef& d : kOptions) {
    u += std::string("  -") + d.name + (d.kind == Kind::Text ? " string" : "") + "\n";
    u += std::string("    \t") + d.help + "\n";
  }
  return u;
}
