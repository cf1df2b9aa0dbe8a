#pragma once
// One run of the program, from the command line to the closing question, as
// a sequence of phases (runMain); and the checks of the photo and output
// folders the run makes before its long work. The program's entry
// (main.cpp) only prepares the process and calls runMain; nothing here is
// meant for other areas.

#include <cstddef>
#include <string>
#include <vector>

#include "group.h"
#include "photo.h"

// The exit code of a run that ended on an error (an option error, or fatal);
// a run that did its work, or that the user cancelled, ends with 0.
constexpr int kRunFailed = 2;

// The whole run; returns the exit code. A run that fails returns through
// its phases, so that every guard (the stage, the output folder's lock,
// COM) unwinds.
int runMain(const std::vector<std::string>& args);

// Says that the run ends after an unrecoverable error: "\n[出错] " and the
// message on the console, then an error box when showBox. Returns kRunFailed,
// for the failing phase to return; the run must do nothing more.
int fatal(const std::string& message, bool showBox);

// The folder path as Windows itself names what it opens: each element
// without the dots and blanks it ends in ("." and ".." stay, an element of
// nothing else goes). Folders made with the \\?\ prefix keep such names,
// and Explorer and IE8 then cannot open them. A path that begins with the
// \\?\ or \\.\ prefix is the user's literal name and stays as it is. Both
// separators count.
std::string windowsFolderPath(const std::string& path);

// "C：\相册", typed with a Chinese input method still in its full-width
// mode: the full-width colon (U+FF1A) right after a drive letter, followed
// by a separator, is the colon the user meant. Only that exact shape at the
// start is changed (a full-width backslash is a letter a name may hold, and
// "C：" alone or "C：相册" stay as typed); *fixed says whether it was.
std::string driveColonTypoFixed(const std::string& path, bool* fixed);
// The line that says so, for the path as typed.
std::string driveColonTypoNote(const std::string& typed, const std::string& fixed);

// The longest path Windows XP's Explorer and IE8 open (MAX_PATH, 260 units
// with the terminator).
constexpr size_t kLongestOpenPath = 259;

// The files the album writes into outDir that a page links to: the page,
// the index, each photo's thumbnail and view when withThumbs (as if every
// photo got one: nearly all do), each group's pages when groupPages and the
// album has them (above kGroupPagesAbove photos), and each photo's page and
// slide when photoPages.
// The longest of their paths, in UTF-16 units without the terminator.
size_t longestAlbumPath(const std::string& outDir, const Album& album, bool withThumbs, bool groupPages,
                        bool photoPages);
// The warning before the long work when that passes kLongestOpenPath ("" when not).
std::string longPathWarning(const std::string& outDir, const Album& album, bool withThumbs, bool groupPages,
                            bool photoPages);

// Why Explorer and IE8 on Windows XP cannot open the file at path (taken
// absolute against the working folder) by a link, though the program reads
// it through the \\?\ prefix: a folder whose name ends in a dot or a blank
// (Windows drops them, and finds another folder or none), a file named like
// a device (con, aux, com1 ..., whatever follows the first dot), or a path
// longer than kLongestOpenPath. None when it can.
enum class XPOpenProblem { None, FolderName, DeviceName, TooLong };
XPOpenProblem xpOpenProblem(const std::string& path);
// The warning before the long work about the photos whose originals the
// album's links cannot open on XP: how many, and the first few with why
// ("" when there are none).
std::string unopenablePhotosWarning(const std::vector<Photo*>& photos, bool withThumbs);
