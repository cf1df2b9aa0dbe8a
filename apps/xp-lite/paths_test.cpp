/*
 * Checks the text-only path functions of paths.h against fixed inputs, with no file or folder
 * touched. The larger groups run through a table: a row holds the rules to read by, the input and
 * the expected result, and a loop feeds it to the functions under test. Single expectations after
 * a loop cover calls that do not fit its table. The rules come from the row and not from kNative,
 * so Windows and POSIX rows run alike on every build. The checks are EXPECT ones, so a failing row
 * does not hide those after it.
 */
#include <gtest/gtest.h>

#include <string>

#include "paths.h"

namespace {

const paths::Style kPosix = paths::Style::Posix;
const paths::Style kWindows = paths::Style::Windows;

// A relative path acts as if put after workDir and then cleaned: "..\相册\." under "D:\work" loses
// "work" and the last "." and leaves "D:\相册". A POSIX path with its own root ignores workDir, so
// "/srv/../../相册" gives "/相册", the second ".." having nothing left to remove.
TEST(Paths, AbsoluteFromTheWorkingFolder) {
  const struct {
    paths::Style style;
    const char* workDir;
    const char* path;
    const char* want;
  } cases[] = {
      {kWindows, "D:\\work", "相册", "D:\\work\\相册"},
      {kWindows, "D:\\work", "..\\相册\\.", "D:\\相册"},
      {kWindows, "D:\\work", "\\相册", "D:\\相册"},  // rooted on the working folder's drive
      {kWindows, "D:\\work", "/相册", "D:\\相册"},
      {kWindows, "D:/work/", "a/./b", "D:\\work\\a\\b"},
      {kWindows, "\\\\srv\\share\\work", "\\相册", "\\\\srv\\share\\相册"},
      // ".." stops at the share, as it stops at a drive's root.
      {kWindows, "\\\\srv\\share\\work", "..\\..\\照片", "\\\\srv\\share\\照片"},
      {kWindows, "//srv/share", "照片", "\\\\srv\\share\\照片"},
      {kWindows, "D:\\work", "d:相册", "D:\\work\\相册"},  // the current folder of drive D
      {kWindows, "D:\\work", "E:相册", "E:相册"},           // only the system knows E's
      {kWindows, "D:\\work", "E:\\相册\\..\\..", "E:\\"},
      {kWindows, "D:\\work", "\\\\?\\D:\\a\\..\\com1.jpg", "\\\\?\\D:\\a\\..\\com1.jpg"},  // literal
      {kWindows, "work", "..", "."},  // nothing left of a relative path
      {kPosix, "/work", "相册", "/work/相册"},
      {kPosix, "/work/a", "../相册/.", "/work/相册"},
      {kPosix, "/work", "/srv/../../相册", "/相册"},
      {kPosix, "/work", ".", "/work"},
      {kPosix, "/work", "D:\\相册", "/work/D:\\相册"},  // a name like any other here
      {kPosix, "/work", "\\\\?\\D:\\a\\..", "/work/\\\\?\\D:\\a\\.."},
      {kPosix, "work", "..", "."},
  };
  for (const auto& c : cases) {
    // The function returns a std::string, so comparing it with the const char* want goes by
    // content, not by address. The inputs are printed because the rows have no names.
    EXPECT_EQ(paths::absoluteFrom(c.workDir, c.path, c.style), c.want) << c.workDir << " " << c.path;
  }
}

TEST(Paths, JoinSplitAndAbsolute) {
  struct Case {
    paths::Style style;
    // Rows are filled by position: the path, its folder, its last element. The folder is expected
    // in cleaned form, "D:\照片" for "D:/照片/a.jpg", so joining dir and base need not spell the path
    // as it was given.
    std::string path, dir, base;
    bool absolute;
  } cases[] = {
      {kWindows, "D:\\照片\\a.jpg", "D:\\照片", "a.jpg", true},
      {kWindows, "D:\\照片\\", "D:\\照片", "照片", true},
      {kWindows, "D:\\a.jpg", "D:\\", "a.jpg", true},
      {kWindows, "D:/照片/a.jpg", "D:\\照片", "a.jpg", true},
      {kWindows, "D:\\", "D:\\", "\\", true},
      {kWindows, "a.jpg", ".", "a.jpg", false},
      {kWindows, "照片\\a.jpg", "照片", "a.jpg", false},
      {kWindows, "D:a.jpg", "D:.", "a.jpg", false},
      {kWindows, "\\a.jpg", "\\", "a.jpg", false},
      {kWindows, "\\\\nas\\photos\\2012\\a.jpg", "\\\\nas\\photos\\2012", "a.jpg", true},
      {kWindows, "\\\\nas\\photos\\a.jpg", "\\\\nas\\photos\\", "a.jpg", true},
      {kPosix, "/a/b//", "/a", "b", true},
      {kPosix, "/a/b/", "/a", "b", true},
      {kPosix, "/a", "/", "a", true},
      {kPosix, "b", ".", "b", false},
      {kPosix, "照片\\a.jpg", ".", "照片\\a.jpg", false},  // a backslash is a name byte
      {kPosix, "D:/a.jpg", "D:", "a.jpg", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paths::dirName(c.path, c.style), c.dir) << c.path;
    EXPECT_EQ(paths::baseName(c.path, c.style), c.base) << c.path;
    // Under the Windows rules a path is absolute only with both a volume and a root: "\a.jpg"
    // still depends on the current drive and "D:a.jpg" on that drive's current folder, so both
    // rows expect false.
    EXPECT_EQ(paths::isAbsolute(c.path, c.style), c.absolute) << c.path;
  }
  EXPECT_EQ(paths::join("D:\\照片", "a.jpg", kWindows), "D:\\照片\\a.jpg");
  EXPECT_EQ(paths::join("D:\\", "a.jpg", kWindows), "D:\\a.jpg");
  // No separator may be added after a bare drive: "D:a.jpg" lies in the drive's current folder,
  // while "D:\a.jpg" would lie in its root.
  EXPECT_EQ(paths::join("D:", "a.jpg", kWindows), "D:a.jpg");
  EXPECT_EQ(paths::join("", "a.jpg", kWindows), "a.jpg");
  EXPECT_EQ(paths::join("/a/", "b", kPosix), "/a/b");
  EXPECT_EQ(paths::join("/a", "b", kPosix), "/a/b");
  EXPECT_TRUE(paths::isBareName("ffmpeg.exe", kWindows));
  EXPECT_TRUE(paths::isBareName("a\\b:c", kPosix));
  // Each name fails for its own reason: a backslash, a forward slash, a drive.
  for (const char* name : {"bin\\ffmpeg", "./ffmpeg", "C:ffmpeg"}) EXPECT_FALSE(paths::isBareName(name, kWindows)) << name;
  EXPECT_FALSE(paths::isBareName("./ffmpeg", kPosix));
  // Empty elements of a relative path add no separator.
  EXPECT_EQ(paths::joinRelative("/w", "a//b/", kPosix), "/w/a/b");
  // The '/' of the relative path becomes the separator of the style, so the same "a//b/" ends in
  // "\a\b" here.
  EXPECT_EQ(paths::joinRelative("D:\\w", "a//b/", kWindows), "D:\\w\\a\\b");
}

// A match has to end at an element boundary: "/pq/b.jpg" begins with the text "/p" but is not
// below it. The root itself is not below itself either.
TEST(Paths, BelowARoot) {
  struct Case {
    paths::Style style;
    const char* root;
    const char* path;
    bool ok;
    const char* want;
  } cases[] = {
      {kPosix, "/p", "/p/a/b.jpg", true, "a/b.jpg"},
      {kPosix, "/p/", "/p/b.jpg", true, "b.jpg"},
      {kPosix, ".", "./b.jpg", true, "b.jpg"},
      {kPosix, "/", "/b.jpg", true, "b.jpg"},
      {kPosix, "/p", "/pq/b.jpg", false, ""},
      {kPosix, "/p", "/p", false, ""},
      {kPosix, "/p", "/p/a\\b.jpg", true, "a\\b.jpg"},
      {kPosix, "D:", "D:a/b.jpg", false, ""},
      {kWindows, "D:", "D:a\\b.jpg", true, "a/b.jpg"},
      {kWindows, "D:\\", "D:\\a\\b.jpg", true, "a/b.jpg"},
      {kWindows, "D:\\p", "D:\\p/a\\b.jpg", true, "a/b.jpg"},
      {kWindows, "D:\\p", "D:\\pq\\b.jpg", false, ""},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so no result carries over from the row before. What it holds after a
    // false return is not checked.
    std::string got;
    EXPECT_EQ(paths::below(c.root, c.path, c.style, &got), c.ok) << c.root << " " << c.path;
    if (c.ok) {
      EXPECT_EQ(got, c.want);
    }
  }
}

// Windows paths are read the Windows way on every build; a backslash is a
// separator only where the native rules are Windows'.
TEST(Paths, RelativeByText) {
  struct Case {
    paths::Style native;
    const char* base;
    const char* target;
    const char* want;  // null: none
  } cases[] = {
      {kPosix, "/home/u/out", "/home/u/Photos/a.jpg", "../Photos/a.jpg"},
      {kPosix, "/a/b/c", "/x.jpg", "../../../x.jpg"},
      {kPosix, "/a/./b/../c", "/a/c/d", "d"},
      {kPosix, "/out", "/OUT/a.jpg", "../OUT/a.jpg"},  // case counts
      {kPosix, "/out", "/p/a\\b.jpg", "../p/a\\b.jpg"},
      {kWindows, "/out", "/p/a\\b.jpg", "../p/a/b.jpg"},
      {kPosix, "out", "/abs/a.jpg", nullptr},
      {kPosix, "../x", "a.jpg", nullptr},  // what lies above a relative base is unknown
      {kPosix, "x", "x", "."},
      {kPosix, "D:\\回忆相册", "D:\\Photos\\2015\\a.jpg", "../Photos/2015/a.jpg"},
      {kPosix, "c:\\Out\\", "C:\\out\\x\\a.jpg", "x/a.jpg"},
      {kPosix, "C:\\out", "D:\\a.jpg", nullptr},
      {kPosix, "\\\\server\\share\\out", "\\\\SERVER\\share\\p\\a.jpg", "../p/a.jpg"},
      {kPosix, "\\\\server\\share\\out", "\\\\other\\share\\a.jpg", nullptr},
      {kWindows, "C:\\out\\..\\..", "C:\\a.jpg", "a.jpg"},
  };
  for (const Case& c : cases) {
    // No row expects this text, so a call that returns true without writing its result fails the
    // comparison below.
    std::string got = "unset";
    const bool ok = paths::relativeByText(c.base, c.target, c.native, &got);
    EXPECT_EQ(ok, c.want != nullptr) << c.base << " | " << c.target;
    // The guard is needed: comparing a std::string with a null const char* is undefined.
    if (c.want) {
      EXPECT_EQ(got, c.want) << c.base << " | " << c.target;
    }
  }
}

TEST(Paths, LiteralWindowsPathsAndTheirOrdinaryForm) {
  struct Case {
    // Only ordinaryWindowsPath takes this. That is why "//?/C:/x" is literal in both of its rows
    // but is shortened to "C:/x" only in the kWindows one.
    paths::Style native;
    const char* path;
    bool literal;
    const char* ordinary;
  } cases[] = {
      {kPosix, "\\\\?\\C:\\相册", true, "C:\\相册"},
      {kPosix, "\\\\?\\UNC\\server\\share\\x", true, "\\\\server\\share\\x"},
      {kPosix, "\\\\?\\unc\\server\\share\\x", true, "\\\\server\\share\\x"},
      {kPosix, "\\\\.\\D:\\照片", true, "D:\\照片"},
      {kPosix, "\\\\?\\Volume{1}\\x", true, "\\\\?\\Volume{1}\\x"},  // no ordinary form
      {kPosix, "//?/C:/x", true, "//?/C:/x"},  // a POSIX path, read by POSIX rules
      {kWindows, "//?/C:/x", true, "C:/x"},
      {kPosix, "\\\\?x\\C:", false, "\\\\?x\\C:"},
      {kPosix, "C:\\x", false, "C:\\x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paths::isLiteralWindowsPath(c.path), c.literal) << c.path;
    EXPECT_EQ(paths::ordinaryWindowsPath(c.path, c.native), c.ordinary) << c.path;
  }
  EXPECT_EQ(paths::volumeLength("C:x"), 2u);
  // Two leading separators, "srv", one separator and "share" make 2 + 3 + 1 + 5 = 11; the
  // separator after the share is not counted.
  EXPECT_EQ(paths::volumeLength("\\\\srv\\share\\x"), 11u);
  EXPECT_EQ(paths::volumeLength("//srv/share"), 11u);
  // A server without a share is no volume, and neither is one whose share name is empty, as in the
  // next case.
  EXPECT_EQ(paths::volumeLength("\\\\srv"), 0u);
  EXPECT_EQ(paths::volumeLength("\\\\srv\\\\x"), 0u);
  EXPECT_EQ(paths::volumeLength("\\\\?\\C:\\x"), 0u);
  EXPECT_EQ(paths::volumeLength("1:\\x"), 0u);
}

}  // namespace
