#include "main.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "albumnames.h"
#include "albumstate.h"
#include "console.h"
#include "copies.h"
#include "festivals.h"
#include "group.h"
#include "indexjson.h"
#include "names.h"
#include "photo.h"
#include "photopage.h"
#include "platform.h"
#include "render.h"
#include "resaves.h"
#include "text.h"
#include "thumbs.h"
#include "video.h"

// ---- Options --------------------------------------------------------------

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

const OptionDef* findOption(const std::string& name) {
  for (const OptionDef& d : kOptions) {
    if (name == d.name) return &d;
  }
  return nullptr;
}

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
      bool v = true;
      if (hasValue && !parseTruth(value, &v)) {
        return fail("invalid boolean value " + quoted(value) + " for -" + name + ": parse error");
      }
      setOption(r.options, name, "", v);
      continue;
    }
    if (!hasValue) {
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

// ---- Small shared operations ---------------------------------------------------

void fatal(const std::string& message, bool showBox) {
  platform::conWrite("\n[出错] " + message + "\n");
  if (showBox) platform::errorBox(std::string(kProductTitle) + " · 出错", message);
  std::exit(2);
}

std::string executableDir() {
  std::string exe = platform::executablePath();
  if (exe.empty()) return "";
  return platform::dirName(exe);
}

std::string nowString() { return formatMinute(nowLocal()); }
std::string nowRFC3339() { return formatRFC3339(nowLocal()); }

int64_t fileSize(const std::string& path) {
  platform::FileInfo info;
  if (platform::statPath(path, &info).failed()) return 0;
  return info.size;
}

// The line followed by the name after two blanks, cut to what the row leaves it.
static std::string withName(const std::string& line, const std::string& name, const ConsoleShape& shape) {
  const int room = std::min(kShownNameColumns, longestLine(shape) - displayWidth(line, shape.rule) - 2);
  const std::string shown = cutToColumns(name, room, shape.rule);
  return shown.empty() ? line : line + "  " + shown;
}

std::string loadProgressText(int done, int total, const std::string& name, bool quiet, const ConsoleShape& shape) {
  if (quiet) return "";
  if (done != total && done % 20 != 0) return "";
  std::string line = withName(format("\r  %d / %d", done, total), name, shape);
  if (done == total) line += "\n";
  return line;
}

std::string thumbProgressText(int done, int total, bool quiet, const std::string& timeLeft, const std::string& name,
                              const ConsoleShape& shape) {
  if (quiet || (done != total && done % 10 != 0)) return "";
  std::string line = format("\r  %d / %d", done, total);
  if (!timeLeft.empty()) line += "  " + timeLeft;
  line = withName(line, name, shape);
  if (done == total) line += "\n";
  return line;
}

double TimeLeft::update(int done, int total) {
  const double now = platform::monotonicSeconds();
  if (!started_) {
    started_ = true;
    first_ = now;
  }
  if (!settled_) {
    if (now - first_ <= 1.0) {
      baseTime_ = now;
      baseDone_ = done;
      return -1;
    }
    settled_ = true;
  }
  const int counted = done - baseDone_;
  const double elapsed = now - baseTime_;
  if (counted < kMinPhotos || elapsed < kMinSeconds || done >= total) return -1;
  return elapsed / counted * (total - done);
}

std::string timeLeftText(double seconds) {
  if (seconds < 0) return "";
  // Tens of seconds under a minute, minutes under an hour, then ten minutes:
  // a finer figure would only jump about.
  if (seconds < 50) return format("约剩 %d 秒", std::max(1, static_cast<int>(std::ceil(seconds / 10))) * 10);
  const long minutes = std::max(1L, std::lround(seconds / 60));
  if (minutes < 60) return format("约剩 %ld 分钟", minutes);
  const long tens = std::lround(seconds / 600) * 10;
  if (tens % 60 == 0) return format("约剩 %ld 小时", tens / 60);
  return format("约剩 %ld 小时 %ld 分钟", tens / 60, tens % 60);
}

std::string progressTitle(const std::string& timeLeft, int done, int total) {
  return format("%s（%d / %d）- %s", timeLeft.c_str(), done, total, kProductTitle);
}

ThumbProgressPrinter::ThumbProgressPrinter(const PhotoList& photos, bool quiet, LineRewriter& line,
                                           std::function<void(const std::string&)> write)
    : photos_(photos), quiet_(quiet), line_(line), write_(std::move(write)),
      titleBefore_(platform::consoleTitle()) {}

void ThumbProgressPrinter::show(int done, int total) {
  const std::string left = timeLeftText(timeLeft_.update(done, total));
  const std::string& name = photos_[static_cast<size_t>(done - 1)]->Name;
  std::string text = line_.next(thumbProgressText(done, total, quiet_, left, name, line_.shape()));
  if (!text.empty()) write_(text);
  // In quiet runs as well: the title is no console line.
  if (done != total && done % 10 != 0) return;
  const std::string title = left.empty() ? "" : progressTitle(left, done, total);
  if (title == titleShown_) return;
  platform::setConsoleTitle(title.empty() ? titleBefore_ : title);
  titleShown_ = title;
}

void ThumbProgressPrinter::finish() {
  if (!titleShown_.empty()) platform::setConsoleTitle(titleBefore_);
  titleShown_.clear();
}

std::string thumbFailureText(const ThumbReport& report) {
  std::string text;
  // A photo too large for the memory of one decode is no damaged one.
  if (report.notDecoded > report.tooLarge) {
    text += format("\n  有 %d 张无法生成缩略图（文件损坏或不是标准 JPEG），页面会直接引用原图\n",
                   report.notDecoded - report.tooLarge);
  }
  if (report.tooLarge > 0) {
    text += format("\n  有 %d 张照片太大，解码所需的内存超出上限，无法生成缩略图，页面会直接引用原图\n", report.tooLarge);
  }
  // Photos that decoded but whose thumbnail could not be saved (a full disk,
  // say) are not damaged: one line with the system's reason.
  if (report.notWritten > 0) {
    text += format("\n  有 %d 张缩略图无法写入，页面会直接引用原图：%s\n", report.notWritten, report.writeError.c_str());
  }
  return text;
}

std::string windowsFolderPath(const std::string& path) {
  if (startsWith(path, "\\\\?\\") || startsWith(path, "\\\\.\\")) return path;
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find_first_of("\\/", start);
    const bool last = end == std::string::npos;
    const std::string element = path.substr(start, last ? std::string::npos : end - start);
    std::string kept = element;
    if (kept != "." && kept != "..") {
      while (!kept.empty() && (kept.back() == '.' || kept.back() == ' ')) kept.pop_back();
    }
    // An element of dots and blanks alone goes, with its separator.
    if (!kept.empty() || element.empty()) {
      out += kept;
      if (!last) out += path[end];
    }
    if (last) return out;
    start = end + 1;
  }
}

std::string driveColonTypoFixed(const std::string& path, bool* fixed) {
  static const char kFullWidthColon[] = "\xEF\xBC\x9A";  // U+FF1A
  const char letter = path.empty() ? 0 : path[0];
  *fixed = ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) && path.size() > 4 &&
           path.compare(1, 3, kFullWidthColon) == 0 && (path[4] == '\\' || path[4] == '/');
  return *fixed ? path.substr(0, 1) + ":" + path.substr(4) : path;
}

std::string driveColonTypoNote(const std::string& typed, const std::string& fixed) {
  return "提示：已把路径开头的全角冒号“：”当作半角冒号“:”，" + typed + " 按 " + fixed + " 处理。\n";
}

namespace {

size_t utf16Length(const std::string& path) {
  std::u16string units;
  utf16FromString(path, &units);
  return units.empty() ? 0 : units.size() - 1;
}

// The file at path as a link names it: absolute, and in the ordinary form
// ("\\?\C:\x" is "C:\x", "\\?\UNC\server\share\x" is "\\server\share\x").
std::string linkedPath(const std::string& path) {
  const std::string full = platform::absolutePath(path);
  if (!startsWith(full, "\\\\?\\")) return full;
  if (toLowerAscii(full.substr(4, 4)) == "unc\\") return "\\\\" + full.substr(8);
  return full.substr(4);
}

// Windows opens a device for these names, whatever follows the first dot
// and whatever blanks come before it.
bool isDeviceName(const std::string& name) {
  std::string stem = toLowerAscii(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  return stem.size() == 4 && (startsWith(stem, "com") || startsWith(stem, "lpt")) && stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

size_t longestAlbumPath(const std::string& outDir, const Album& album, bool withThumbs, bool groupPages,
                        bool photoPages) {
  std::vector<std::string> names = {kPageName, kIndexName};
  // Every photo's picture and page names have one length: any photo's tell.
  const Photo* last = album.Photos.empty() ? nullptr : album.Photos.back();
  if (withThumbs && last) names.push_back(thumbRelName(last->Key));
  if (photoPages && last) {
    names.push_back(photoPageRelName(*last));
    names.push_back(slideShowRelName(*last));
  }
  if (groupPages && album.Photos.size() > static_cast<size_t>(kGroupPagesAbove)) {
    // A group's last page has the longest name of its pages.
    for (const std::vector<Group*>* list : {&album.YearGroups, &album.LocGroups, &album.FestGroups}) {
      for (const Group* g : *list) {
        const size_t n = g->Photos.size(), per = kPhotosPerGroupPage;
        const int pages = n == 0 ? 1 : static_cast<int>((n + per - 1) / per);
        names.push_back(std::string(kGroupPageFolder) + "/" + groupPageName(g->ID, pages));
      }
    }
  }
  size_t longest = 0;
  for (const std::string& name : names) longest = std::max(longest, utf16Length(platform::joinRelative(outDir, name)));
  return longest;
}

std::string longPathWarning(const std::string& outDir, const Album& album, bool withThumbs, bool groupPages,
                            bool photoPages) {
  const size_t longest = longestAlbumPath(outDir, album, withThumbs, groupPages, photoPages);
  if (longest <= kLongestOpenPath) return "";
  return format("\n[注意] 输出目录的路径太长：相册里最长的文件路径有 %d 个字符，超过了 Windows XP 能打开的 %d "
                "个字符，XP 的资源管理器和 IE8 会打不开这些文件。\n       请换一个短一些的输出目录再运行（比如 "
                "D:\\相册）。\n\n",
                static_cast<int>(longest), static_cast<int>(kLongestOpenPath));
}

XPOpenProblem xpOpenProblem(const std::string& path) {
  const std::string full = linkedPath(path);
  size_t start = 0;
  for (size_t end = full.find_first_of("\\/"); end != std::string::npos; end = full.find_first_of("\\/", start)) {
    const std::string folder = full.substr(start, end - start);
    start = end + 1;
    if (folder.empty() || folder == "." || folder == "..") continue;
    if (folder.back() == '.' || folder.back() == ' ') return XPOpenProblem::FolderName;
  }
  if (isDeviceName(full.substr(start))) return XPOpenProblem::DeviceName;
  if (utf16Length(full) > kLongestOpenPath) return XPOpenProblem::TooLong;
  return XPOpenProblem::None;
}

std::string unopenablePhotosWarning(const std::vector<Photo*>& photos, bool withThumbs) {
  const size_t kNamed = 5;
  std::string named;
  size_t count = 0;
  for (const Photo* p : photos) {
    const XPOpenProblem problem = xpOpenProblem(p->AbsPath);
    if (problem == XPOpenProblem::None || ++count > kNamed) continue;
    std::string why = "文件夹名以“.”或空格结尾";
    if (problem == XPOpenProblem::DeviceName) why = "文件名是 Windows 的设备名";
    if (problem == XPOpenProblem::TooLong) {
      why = format("路径有 %d 个字符", static_cast<int>(utf16Length(linkedPath(p->AbsPath))));
    }
    named += "         " + p->AbsPath + "（" + why + "）\n";
  }
  if (count == 0) return "";
  if (count > kNamed) named += format("         …… 另有 %d 张\n", static_cast<int>(count - kNamed));
  return format("\n[注意] 有 %d 张照片在 Windows XP 上无法从相册打开：%sXP 的资源管理器和 IE8 打不开它们的链接"
                "（文件夹名以“.”或空格结尾、文件名是 CON、AUX、COM1 这样的设备名，或路径超过 %d 个字符）。\n"
                "       例如：\n%s       请把这些文件夹或照片改个名字，或移到短一些的路径下，再运行一次。\n\n",
                static_cast<int>(count), withThumbs ? "相册里照样有它们的缩略图，但 " : "",
                static_cast<int>(kLongestOpenPath), named.c_str());
}

void printGroups(const Album& album) {
  platform::conWrite("可用的分组：\n");
  for (const std::vector<Group*>* list : {&album.YearGroups, &album.LocGroups, &album.FestGroups}) {
    for (const Group* g : *list) {
      platform::conWrite(format("  [%s] %s —— %d 张\n", g->Kind.c_str(), g->Title.c_str(),
                                static_cast<int>(g->Photos.size())));
    }
  }
}

// An album entry another program holds open (Explorer showing thumbs holds
// its Thumbs.db; a viewer holds its picture).
static std::string heldText(const std::string& entry, const Status& error) {
  return "无法替换 " + entry + "：它正被其他程序打开（例如显示它的资源管理器窗口或看图软件）。请关闭显示它的窗口，然后再运行一次。（" +
         error.text() + "）";
}

// ---- The run ----------------------------------------------------------------------

static void write(const std::string& text) { platform::conWrite(text); }

namespace {
// Undoes COM initialisation on every normal return once a picker was shown.
struct ComUndo {
  std::function<void()> undo;
  ~ComUndo() {
    if (undo) undo();
  }
};
}  // namespace

int runMain(const std::vector<std::string>& args) {
  const double runStart = platform::monotonicSeconds();
  ParsedOptions parsed = parseOptions(args);
  if (!parsed.ok) {
    if (!parsed.help) platform::writeStderr(parsed.errorLine + "\n");
    platform::writeStderr(usageText());
    return 2;
  }
  const Options& opt = parsed.options;

  if (opt.version) {
    write(productLine() + "\n" + versionDetail() + "\n");
    return 0;
  }

  std::string folder = trimSpace(opt.in);
  if (folder.empty() && !opt.positional.empty()) folder = trimSpace(opt.positional[0]);
  const bool interactive = folder.empty();
#ifdef _WIN32
  auto fixColon = [](std::string& path) {
    bool fixed = false;
    const std::string meant = driveColonTypoFixed(path, &fixed);
    if (fixed) write(driveColonTypoNote(path, meant));
    path = meant;
  };
  fixColon(folder);
#endif

  std::string programDir = executableDir();
  if (programDir.empty()) programDir = ".";

  ComUndo com;
  // The run's time leaves out the time the user's dialogs stood open.
  double dialogSeconds = 0;
  if (interactive) {
    platform::setConsoleTitle(productLine());
    write("==============================================\n");
    write(" " + productLine() + "\n");
    write(" 老照片 → 按时间/地点/节日整理 → IE8 可看的相册\n");
    write("==============================================\n\n");

    com.undo = platform::coInit();
    const double asked = platform::monotonicSeconds();
    platform::PickResult pick = platform::pickFolder("请选择存放老照片的文件夹（会递归扫描所有子文件夹）");
    if (pick.error.failed()) {
      write("文件夹对话框不可用（" + pick.error.text() + "），改用文件选择…\n");
      platform::PickResult file = platform::pickPhotoFile("请选择任意一张照片（程序会处理它所在的文件夹）");
      if (file.error.failed()) fatal("无法打开文件选择框：" + file.error.text(), true);
      if (file.cancelled) {
        write("已取消。\n");
        return 0;
      }
      folder = platform::dirName(file.path);
      write("已选择照片：" + file.path + "\n");
    } else if (pick.cancelled) {
      write("已取消，没有生成相册。\n");
      return 0;
    } else {
      folder = pick.path;
    }
    dialogSeconds += platform::monotonicSeconds() - asked;
  }

  platform::FileInfo info;
  Status st = platform::statPath(folder, &info);
  if (st.failed()) fatal("找不到文件夹：" + folder + "\n" + st.text(), interactive);
  if (!info.isDir) fatal("不是文件夹：" + folder, interactive);
  write("照片文件夹：" + folder + "\n");

  std::string outDir = trimSpace(opt.out);
  if (outDir.empty()) outDir = platform::joinPath(programDir, "回忆相册");
#ifdef _WIN32
  fixColon(outDir);
  outDir = windowsFolderPath(outDir);
#endif
  outDir = platform::absolutePath(outDir);
  st = platform::makeDirs(outDir);
  if (st.failed()) {
    std::string fallback = platform::joinPath(platform::tempDir(), kFallbackOutName);
    write("无法写入 " + outDir + "（" + st.text() + "），改用 " + fallback + "\n");
    Status again = platform::makeDirs(fallback);
    if (again.failed()) fatal("无法创建输出目录：" + again.text(), interactive);
    outDir = fallback;
  }
  // Held to the end of the run, the video export included: two runs into one
  // folder would each write over the other's thumbnails. A folder that cannot
  // hold the lock file cannot hold the album either, and says so when it is
  // written.
  platform::FolderLock outLock;
  bool busy = false;
  st = platform::lockFolder(outDir, &outLock, &busy);
  if (st.failed() && busy) {
    fatal(std::string("另一个 ") + kProductTitle + "正在使用这个输出目录，请等它结束后再试：" + outDir, interactive);
  }
  if (st.failed()) {
    // Without the lock two runs would write over each other's album.
    const std::string lockPath = platform::joinPath(outDir, platform::kLockFileName);
    platform::FileInfo lockInfo;
    if (platform::linkStatus(lockPath, &lockInfo).isOk() && (lockInfo.isDir || lockInfo.isLink)) {
      fatal("锁文件不是普通文件，请删除或改名后再试：" + lockPath, interactive);
    }
    fatal("无法锁定输出目录：" + st.text(), interactive);
  }
  // Before anything else: a changeover a cut left halfway is finished.
  std::string heldEntry;
  st = recoverAlbumFolder(outDir, &heldEntry);
  if (st.failed()) fatal(heldText(heldEntry, st), interactive);
  write("输出目录：" + outDir + "\n\n");

  // The album's catalogue, read once: a photo it knows as the folder walk
  // finds it is not opened again. Without thumbnails it tells of nothing.
  ThumbMemory memory = opt.nothumbs ? ThumbMemory() : readThumbMemory(outDir);
  // Before the first photo is read: a photo changed later shows in its time.
  memory.loadStart = platform::nowUnix();

  write("扫描照片…\n");
  const double scanStart = platform::monotonicSeconds();
  std::vector<ScannedFile> files;
  st = scanPhotoFiles(folder, &files);
  if (st.failed()) fatal("扫描目录失败：" + st.text(), interactive);
  if (files.empty()) fatal("这个文件夹里没有找到 JPG/JPEG 照片：\n" + folder, interactive);
  write(format("找到 %d 张 JPEG 照片（耗时 %.1f 秒）\n\n", static_cast<int>(files.size()),
               platform::monotonicSeconds() - scanStart));

  write("读取拍摄时间 / GPS / 相机型号…\n");
  const bool quiet = opt.quiet;
  LineRewriter progressLine(consoleShapeFor(platform::consoleCodePage(), platform::consoleColumns()));
  KnownPhotos known;
  if (memory.whole) known = {&memory.listed, memory.since, &memory.copies};
  PhotoList photos = loadPhotosKnown(folder, files, known, [&](int done, int total, const std::string& name) {
    std::string line = progressLine.next(loadProgressText(done, total, name, quiet, progressLine.shape()));
    if (!line.empty()) write(line);
  });
  files = std::vector<ScannedFile>();
  write("\n");
  // Each photo once: the copies of it elsewhere in the folder are only named.
  // The album's list vouches for the copies an earlier run compared.
  CopyReport copies;
  photos = findCopies(std::move(photos), memory.copies, &copies);
  // Before anything is named: the names of pictures and pages follow the keys.
  assignPictureKeys(photos, memory);

  // Said before the long work: a groups folder or file of the user's takes
  // the place of the group pages, and the page then holds every group.
  std::string groupsWhy;
  const bool groupPages = photos.size() <= static_cast<size_t>(kGroupPagesAbove) || groupPagesFit(outDir, &groupsWhy);
  if (!groupPages) write("无法创建分组页面目录，recollect.html 将完整显示每一组：" + groupsWhy + "\n");
  // The same for the photo pages: without them a click opens the picture.
  std::string photosWhy;
  const bool photoPages = photoPagesFit(outDir, &photosWhy);
  if (!photoPages) write("无法创建照片单页目录，点缩略图将直接打开照片文件：" + photosWhy + "\n");
  // The groups are known before the thumbnails, which only the statistics
  // count: so are the names of the files the album will write.
  std::vector<Photo*> refs;
  refs.reserve(photos.size());
  for (const auto& p : photos) refs.push_back(p.get());
  std::unique_ptr<Album> album = buildAlbum(folder, outDir, refs);
  write(unopenablePhotosWarning(album->Photos, !opt.nothumbs));
  write(longPathWarning(outDir, *album, !opt.nothumbs, groupPages, photoPages));

  // The new album is made beside the current one, which stays whole until
  // the switch at the end.
  const std::string thumbDir = platform::joinPath(outDir, kThumbFolderName);
  AlbumStage stage;
  bool withThumbs = false;
  ThumbReport report;
  if (!opt.nothumbs) {
    st = prepareThumbFolder(thumbDir);
    if (st.isOk()) st = stage.open(outDir, true);
    if (st.failed()) {
      write("无法创建缩略图目录，将直接引用原图：" + st.text() + "\n");
    } else {
      withThumbs = true;
      write("生成缩略图（IE8 加载更快）…\n");
      ThumbProgressPrinter printer(photos, quiet, progressLine, write);
      report = makeThumbnails(photos, stage, memory, [&](int done, int total) { printer.show(done, total); });
      printer.finish();
      // A thumbnail the disk did not take is a failed run, as a full disk is:
      // the old album, which had it, stays; the stage keeps the rest.
      if (report.notWritten > 0) {
        stage.abandon();
        fatal("写入缩略图失败：" + report.writeError, interactive);
      }
      write(thumbFailureText(report));
    }
  }
  // Megabytes for a large album, not needed past the thumbnails.
  memory = ThumbMemory();
  // The thumbnail phase joins re-saves to their photos (each memory once,
  // dated by its standing file): the groups are those of the joined photos.
  bool joinedOtherwise = photos.size() != refs.size();
  for (size_t k = 0; !joinedOtherwise && k < photos.size(); ++k) joinedOtherwise = photos[k].get() != refs[k];
  if (joinedOtherwise) {
    refs.clear();
    for (const auto& p : photos) refs.push_back(p.get());
    album = buildAlbum(folder, outDir, refs);
  }
  if (!withThumbs) {
    st = stage.open(outDir, false);
    if (st.failed()) fatal("生成 recollect.html 失败：" + st.text(), interactive);
  }

  album->computeStats();
  auto count = [](const std::vector<Group*>& v) { return static_cast<int>(v.size()); };
  auto source = [&](const char* key) {
    auto it = album->Stats.SourceCtr.find(key);
    return it == album->Stats.SourceCtr.end() ? 0 : it->second;
  };
  write(format("\n整理结果：%d 年 / %d 个月 / %d 个地点 / %d 段节日\n", count(album->YearGroups),
               count(album->MonthGroups), count(album->LocGroups), count(album->FestGroups)));
  write(format("  时间来源：EXIF %d 张，文件名 %d 张，目录名 %d 张，文件时间 %d 张\n", source("exif"),
               source("filename"), source("dirname"), source("mtime")));
  write(format("  带 GPS：%d 张（没有 GPS 的 %d 张只出现在年份视图）\n", album->Stats.WithGPS, album->Stats.NoGPS));
  write(copiesSummaryLine(copies.copies));
  write(resavesSummaryLine(report.resaves));

  const std::string htmlPath = platform::joinPath(outDir, kPageName);
  const std::string jsonPath = platform::joinPath(outDir, kIndexName);
  // A file that cannot be staged ends the run; the stage keeps its thumbnails.
  auto stagedOrEnd = [&](const Status& staged, const std::string& failure) {
    if (staged.isOk()) return;
    stage.abandon();
    fatal(failure + staged.text(), interactive);
  };
  stagedOrEnd(stage.addFile(kPageName, recollectHTMLText(*album, nowString(), groupPages, photoPages)),
              "生成 recollect.html 失败：");
  // Each group page is staged as it is made, so that only one is held at once.
  if (groupPages) {
    stagedOrEnd(renderGroupPages(
                    *album, [&](const PageFile& page) { return stage.addFile(page.path, page.bytes); }, photoPages),
                "生成分组页面失败：");
  }
  PhotoPagesReport photoReport;
  if (photoPages) stagedOrEnd(stagePhotoPages(*album, groupPages, stage, &photoReport), "生成照片单页失败：");
  // Streamed into the stage: the index of a large album is tens of megabytes.
  stagedOrEnd(stage.addFileFrom(kIndexName,
                                [&](const AlbumStage::PutBytes& put) {
                                  return writeIndexJSON(*album, kPageName, nowRFC3339(), put);
                                }),
              "生成 index.json 失败：");
  // The switch: the old album stays whole if it cannot be made.
  std::string failedEntry;
  bool held = false;
  st = stage.commit(&failedEntry, &held);
  if (st.failed() && held) fatal(heldText(failedEntry, st), interactive);
  if (st.failed()) {
    fatal("生成 " + std::string(failedEntry == kIndexName ? kIndexName : kPageName) + " 失败：" + st.text(),
          interactive);
  }

  write("\n已生成：\n");
  write("  " + htmlPath + "  (" + humanSize(fileSize(htmlPath)) + ")\n");
  write("  " + jsonPath + "  (" + humanSize(fileSize(jsonPath)) + ")\n");
  if (album->Stats.WithThumb > 0) {
    write("  " + thumbDir + platform::kSeparator + "  (" + format("%d 张缩略图", album->Stats.WithThumb) + ")\n");
  }

  std::string mp4Path;
  const std::string ffmpeg = findFFmpeg();
  const bool mp4Set = !opt.mp4.empty();
  if (!ffmpeg.empty() && mp4Set) {
    if (const Group* g = pickVideoGroup(*album, opt.mp4)) {
      write("\n准备导出 MP4：" + g->Title + "（" + format("%d 张", static_cast<int>(g->Photos.size())) + "）\n");
      mp4Path = doExportVideo(*g, outDir, ffmpeg, interactive);
    } else {
      write("\n没有匹配 -mp4 参数的分组：" + opt.mp4 + "\n");
      printGroups(*album);
    }
  } else if (!ffmpeg.empty() && interactive) {
    if (const Group* g = pickVideoGroup(*album, "auto")) {
      std::string question = format(
          "检测到 ffmpeg.exe，可以把「%s」（%d 张照片）\n导出成 640x480 的回忆短片（MP4）。\n\n现在导出吗？（约 1-3 分钟）",
          g->Title.c_str(), static_cast<int>(g->Photos.size()));
      const double asked = platform::monotonicSeconds();
      const bool yes = platform::askYesNo(kProductTitle, question);
      dialogSeconds += platform::monotonicSeconds() - asked;
      if (yes) {
        mp4Path = doExportVideo(*g, outDir, ffmpeg, interactive);
      } else {
        write("已跳过 MP4 导出。\n");
      }
    }
  } else if (ffmpeg.empty() && mp4Set) {
    write("\n没有找到 ffmpeg.exe，跳过 MP4 导出。\n");
    write("  把 32 位（XP 可用）的 ffmpeg.exe 放到本程序同目录，再次运行并加 -mp4 auto 即可。\n");
  } else if (ffmpeg.empty()) {
    write("\n提示：未找到 ffmpeg.exe，未导出视频。需要 640x480 回忆短片时，\n");
    write("      把 32 位 ffmpeg.exe 放到本程序同目录即可（不加参数时会自动询问）。\n");
  }

  const double total = platform::monotonicSeconds() - runStart - dialogSeconds;
  write(format("\n完成，用时 %.1f 秒。\n", total));
  if (!mp4Path.empty()) write("回忆短片：" + mp4Path + "\n");
  write("相册页面：" + htmlPath + "\n");

  std::string closing = format(
      "相册已生成！\n\n共 %d 张照片 · %d 年 · %d 个地点 · %d 段节日\n用时 %.1f 秒\n\n输出目录：\n%s\n\n"
      "recollect.html —— 双击在浏览器里看（IE8 也能看）\nindex.json —— 可导入现代版「Orlavo」",
      album->Stats.Total, count(album->YearGroups), count(album->LocGroups), count(album->FestGroups), total,
      outDir.c_str());
  if (!mp4Path.empty()) closing += "\n\n回忆短片：" + platform::baseName(mp4Path);

  if (opt.open) {
    st = platform::shellOpen(htmlPath);
    if (st.failed()) write("打开浏览器失败：" + st.text() + "\n");
  }
  if (interactive) {
    if (platform::askYesNo(std::string(kProductTitle) + " · 完成", closing + "\n\n现在打开相册页面吗？")) {
      st = platform::shellOpen(htmlPath);
      if (st.failed()) {
        platform::errorBox(kProductTitle, "打开相册失败：" + st.text() + "\n请手动双击：\n" + htmlPath);
      }
    }
  }
  return 0;
}

#ifndef ORLAVO_NO_ENTRY
int main(int argc, char** argv) {
  platform::init();
  initNamePatterns();
  buildFestivalTable();
  platform::detectConsole();
  return runMain(platform::commandLineArgs(argc, argv));
}
#endif
