/*
 * Checks the option parser with a table of argument lists, and the usage text against literal
 * pieces of it. Each parse case states the expected outcome, and the resulting options are
 * compared only where the parse should succeed.
 */
#include "options.h"

#include <gtest/gtest.h>

#include "text.h"

namespace {

// errorLine is empty both for success and for a help request; ok and help tell the two apart. want
// has no effect when ok is false.
struct ParseCase {
  std::vector<std::string> args;
  bool ok;
  bool help;
  std::string errorLine;
  Options want;
};

TEST(ParseOptions, Cases) {
  // Parameters follow the field order of Options. Four of them are bools in a row, so a swapped
  // pair would still compile.
  auto opts = [](std::string in, std::string out, std::string mp4, bool nothumbs, bool open, bool quiet,
                 bool version, std::vector<std::string> positional) {
    Options o;
    o.in = in, o.out = out, o.mp4 = mp4;
    o.nothumbs = nothumbs, o.open = open, o.quiet = quiet, o.version = version;
    o.positional = positional;
    return o;
  };
  // Also what "-in=" must give: its empty value equals the default text.
  const Options none;
  const ParseCase cases[] = {
      {{}, true, false, "", none},
      {{"-in", "D:\\照片", "--out=x"}, true, false, "", opts("D:\\照片", "x", "", false, false, false, false, {})},
      {{"-in=a", "-in", "b"}, true, false, "", opts("b", "", "", false, false, false, false, {})},
      {{"-in="}, true, false, "", none},
      {{"-mp4", "-quiet"}, true, false, "", opts("", "", "-quiet", false, false, false, false, {})},
      {{"-quiet", "-nothumbs=T", "-open=0", "--version=True"}, true, false, "",
       opts("", "", "", true, false, true, true, {})},
      {{"照片", "-quiet"}, true, false, "", opts("", "", "", false, false, false, false, {"照片", "-quiet"})},
      {{"-quiet", "-", "-open"}, true, false, "", opts("", "", "", false, false, true, false, {"-", "-open"})},
      {{"--", "-open", "x"}, true, false, "", opts("", "", "", false, false, false, false, {"-open", "x"})},
      {{"-quiet", "yes"}, true, false, "", opts("", "", "", false, false, true, false, {"yes"})},
      {{"-bogus"}, false, false, "flag provided but not defined: -bogus", none},
      {{"--bogus=1"}, false, false, "flag provided but not defined: -bogus", none},
      {{"-out"}, false, false, "flag needs an argument: -out", none},
      {{"-quiet=yes"}, false, false, "invalid boolean value \"yes\" for -quiet: parse error", none},
      {{"-open="}, false, false, "invalid boolean value \"\" for -open: parse error", none},
      {{"---x"}, false, false, "bad flag syntax: ---x", none},
      {{"-=x"}, false, false, "bad flag syntax: -=x", none},
      {{"-h"}, false, true, "", none},
      {{"--help", "-bogus"}, false, true, "", none},
  };
  for (const ParseCase& c : cases) {
    // Brackets keep blanks and argument borders visible in a failure message: "-in", "b" becomes
    // [-in][b].
    std::string label;
    for (const std::string& a : c.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    ParsedOptions r = parseOptions(c.args);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.help, c.help);
    EXPECT_EQ(r.errorLine, c.errorLine);
    // Options stored before an error or a help request stay in r.options, so they are not compared
    // here.
    if (!c.ok) continue;
    EXPECT_EQ(r.options.in, c.want.in);
    EXPECT_EQ(r.options.out, c.want.out);
    EXPECT_EQ(r.options.mp4, c.want.mp4);
    EXPECT_EQ(r.options.nothumbs, c.want.nothumbs);
    EXPECT_EQ(r.options.open, c.want.open);
    EXPECT_EQ(r.options.quiet, c.want.quiet);
    EXPECT_EQ(r.options.version, c.want.version);
    EXPECT_EQ(r.options.positional, c.want.positional);
  }
}

TEST(Usage, ListsOptionsAlphabeticallyWithHelp) {
  const std::string u = usageText();
  // Holds the product title and version as literals, so a change to either constant must be
  // repeated here.
  EXPECT_TRUE(startsWith(u, "Orlavo XP 精简版 1.0.0 —— 老照片整理成 IE8 可看的回忆相册\n\n用法：\n"
                            "  orlavo-xp.exe                        双击运行，弹文件夹选择框\n"
                            "  orlavo-xp.exe -in D:\\照片 -out D:\\相册\n\n参数：\n"
                            "  -in string\n    \t输入照片文件夹（不填则弹窗选择）\n"
                            "  -mp4 string\n"));
  // Anchored at the end, this also proves that version is listed last, right after quiet.
  EXPECT_TRUE(endsWith(u, "  -quiet\n    \t安静模式：只输出关键信息\n  -version\n    \t显示版本信息后退出\n"));
  EXPECT_NE(u.find("  -out string\n    \t输出文件夹（默认：exe 同目录\\回忆相册）\n"), std::string::npos);
}

}  // namespace
