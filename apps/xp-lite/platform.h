#pragma once
// Everything that differs between operating systems. The core includes this
// header and never <windows.h> or POSIX headers. Paths are UTF-8 text on every
// system; the Windows implementation turns them into UTF-16 for the wide API.
// Implementations: win32_windows.cpp and process_windows.cpp (Windows),
// platform_posix.cpp and process_posix.cpp (the POSIX stand-in used for
// development and tests); what both do the same is platform.cpp's, and the
// path arithmetic paths.cpp's.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "status.h"

namespace platform {

// Start-up: the platform's own initialisation (first start-up step). On POSIX
// it also makes a closed standard output a write error instead of an ending
// signal, and starts watching for the signals that end the program (see
// registerTempFolder).
void init();

// The program's arguments as UTF-8, without the program name. On Windows they
// are read as UTF-16 from the command line, whatever the system code page.
std::vector<std::string> commandLineArgs(int argc, char** argv);

// Decides once whether standard output is a console; run as the last start-up step.
void detectConsole();
// The one console writer: UTF-16 to a console, the UTF-8 bytes unchanged otherwise.
void conWrite(const std::string& text);
void setConsoleTitle(const std::string& title);
// The console window's title as it is now; empty without a console.
std::string consoleTitle();
// The output code page of the console (936 on a Chinese Windows); 0 without
// a console.
unsigned consoleCodePage();
// The columns of a row of the console (its screen buffer's width); 0 without
// a console or when the system does not say.
int consoleColumns();
// Bytes to standard error, unchanged (usage text and option errors).
void writeStderr(const std::string& text);
// Bytes to standard output, unchanged; errors ignored.
void writeStdout(const std::string& text);

// A picker's outcome: at most one of a non-empty path, cancelled, or an error.
struct PickResult {
  std::string path;
  bool cancelled = false;
  Status error;
};

int msgBox(const std::string& caption, const std::string& text, unsigned flags);
void errorBox(const std::string& caption, const std::string& text);
bool askYesNo(const std::string& caption, const std::string& text);
// Initialises COM for the calling thread; the returned action undoes it.
std::function<void()> coInit();
PickResult pickFolder(const std::string& title);
PickResult pickPhotoFile(const std::string& title);
Status shellOpen(const std::string& path);

extern const char kSeparator;  // '\\' on Windows, '/' elsewhere

struct FileInfo {
  int64_t size = 0;
  int64_t mtime = 0;    // seconds since 1970-01-01 UTC
  int32_t mtimeNs = 0;  // and nanoseconds within that second, as fine as the system keeps them
  bool isDir = false;
  bool isLink = false;  // set by linkStatus only
};

// Status of a path (links followed). The error text is the system's.
Status statPath(const std::string& path, FileInfo* out);
// Status of the entry itself: a symbolic link, and on Windows a junction or
// any other reparse point, is reported as isLink (isDir false), never followed.
Status linkStatus(const std::string& path, FileInfo* out);
Status readFile(const std::string& path, std::string* out);
// readFile for a file that must not be larger than maxBytes: a larger one
// fails without being read into memory.
Status readFileUpTo(const std::string& path, int64_t maxBytes, std::string* out);
// Creates or truncates, permission bits 0644, writes everything in one piece.
Status writeFile(const std::string& path, const std::string& data);
// Writes data to path through a new temporary file in the same folder, which
// replaces path only once it is complete and closed; a link named path is
// replaced, not written through. On failure path is as it was and the
// temporary file is gone. Without durable nothing is flushed (no Flush):
// a cut may then leave the name with fewer bytes, which the caller must
// be able to tell (the thumbnails record their lengths and hashes).
Status replaceFile(const std::string& path, const std::string& data, bool durable = true);
// Creates a folder and all missing parents, 0755; an existing folder is success.
Status makeDirs(const std::string& path);
// Creates one new folder (its parent must exist), 0755. Fails on any existing
// name, a link included, with *existed true (when given); a Create.
Status makeNewDir(const std::string& path, bool* existed = nullptr);
// Removes a file or a whole folder tree; a missing path is success.
Status removeAll(const std::string& path);
Status removeFile(const std::string& path);
Status renamePath(const std::string& from, const std::string& to);
// Gives the file at `from` a second name `to` (a hard link: the same bytes,
// nothing copied). Fails when `to` exists and where the file system has no
// such links (FAT32); the caller then copies.
Status linkFile(const std::string& from, const std::string& to);

// A file opened for reading; closed when destroyed. open refuses, without
// blocking, anything but a regular (disk) file: a FIFO, a device or a folder.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  // *info (when given) gets the opened file's status, as statPath gives it,
  // at no cost of its own.
  Status open(const std::string& path, FileInfo* info = nullptr);
  // Reads up to n bytes; *got = 0 at end of file.
  Status read(void* buf, size_t n, size_t* got);
  // Moves the next read to offset bytes from the start of the file.
  Status seek(int64_t offset);
  void close();

 private:
  intptr_t handle_ = -1;
};

// A file opened for writing (created or truncated, 0644); closed when destroyed.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  Status create(const std::string& path);
  // Creates a file that did not exist: fails on any existing name, a link
  // included, so nothing is ever written through one. A Create.
  Status createNew(const std::string& path);
  Status write(const void* buf, size_t n);
  // Returns once everything written so far is on the disk itself.
  Status flush();
  Status close();  // the result of closing (a full disk may show here)

 private:
  Status open(const std::string& path, bool exclusive);
  intptr_t handle_ = -1;
  std::string path_;  // as created, for the fault hook
};

// An exclusive claim on a folder, held by one process at a time. It is
// released when the object goes, and by the system when the process ends in
// any way. Move-only.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(FolderLock&& o) noexcept : handle_(o.handle_) { o.handle_ = -1; }
  FolderLock& operator=(FolderLock&& o) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return handle_ != -1; }
  void release();

 private:
  friend Status lockFolder(const std::string& dir, FolderLock* lock, bool* busy);
  intptr_t handle_ = -1;
};
// Claims dir through a hidden lock file in it (kLockFileName). Fails with
// *busy true when another holder has it, with *busy false when the lock file
// cannot be made (the error text is the system's).
Status lockFolder(const std::string& dir, FolderLock* lock, bool* busy);
extern const char* const kLockFileName;  // albumnames.h's

// One entry of a folder walk. Folders are reported before their contents.
struct WalkEntry {
  std::string path;  // root joined with the path below it
  std::string name;  // last path element
  bool isDir = false;
  // A regular file or a link to one; false for folders, links to folders,
  // broken links, devices, FIFOs and sockets, which cannot be read as photos.
  bool isFile = false;
  // The entry itself is a link (on Windows any reparse point).
  bool isLink = false;
  // The size and modification time of a regular file that is no link, as
  // statPath gives them; false for anything else, or where the walk was not
  // asked for them. On Windows they come with the folder's own listing.
  bool hasInfo = false;
  int64_t size = 0;
  int64_t mtime = 0;
  int32_t mtimeNs = 0;
};
enum class WalkAction { Continue, SkipDir };
// Walks the tree below root (root itself is not reported). Links to folders are
// not followed; entries that cannot be read are skipped silently. withInfo
// asks for each entry's size and time (on POSIX one status call an entry, no
// open; on Windows they cost nothing more, and come whether asked or not).
void walkTree(const std::string& root, const std::function<WalkAction(const WalkEntry&)>& visit,
              bool withInfo = false);

// Full path of the running executable, or empty when it cannot be obtained.
std::string executablePath();
Status currentDir(std::string* out);
// The system's temporary folder.
std::string tempDir();
// Creates a new private folder prefix + unique suffix inside tempDir().
Status makeTempDir(const std::string& prefix, std::string* out);
// Searches the PATH for an executable of that name; empty when not found.
std::string lookPath(const std::string& name);

bool isAbsolutePath(const std::string& path);
std::string joinPath(const std::string& a, const std::string& b);
// root joined with each element of rel, a relative path with '/' separators on
// every system; empty elements are skipped.
std::string joinRelative(const std::string& root, const std::string& rel);
std::string baseName(const std::string& path);  // last element
std::string dirName(const std::string& path);   // path with the last element removed

// An absolute, lexically cleaned form of path against the working folder
// (which a run never changes): "." and empty elements dropped, ".." resolved
// by text, links not looked at. path itself when the working folder cannot be
// read. On Windows a path that already carries the \\?\ or \\.\ prefix is
// returned unchanged, and a path on another drive's current folder ("E:x")
// is made absolute against that folder.
std::string absolutePath(const std::string& path);
// The same against a given working folder. On Windows a rooted path ("\x")
// takes the working folder's drive (or server and share), and a path on
// another drive's current folder ("E:x") is returned unchanged.
std::string absolutePathFrom(const std::string& workDir, const std::string& path);
// The current folder the system keeps for a drive letter (Windows keeps one a
// drive); empty where there is none.
std::string driveCurrentDir(char drive);

// Offset east of UTC, in seconds, of the local zone at instant t.
int localOffsetSeconds(int64_t t);
int64_t nowUnix();
// A monotonic clock in seconds, for elapsed times.
double monotonicSeconds();
// Tests: a clock that monotonicSeconds reads instead of the system's (null:
// the system's again). Set it while no other thread reads the clock.
void setMonotonicClock(std::function<double()> clock);

// The version of the running Windows (5.1 on XP), as the system itself
// counts it, not as a compatibility layer reports it; false where there is
// no Windows (the POSIX stand-in).
bool windowsVersion(int* major, int* minor);

struct ProcessResult {
  bool started = false;
  bool timedOut = false;
  int exitCode = 0;
  std::string output;  // standard output and standard error together
  Status error;        // start error, or the exit error ("exit status N")
};
// Runs program with args (program name not included) in workDir with an empty
// standard input, never through a shell. Kills the child and anything it
// started when timeoutSeconds pass. Always reaps the child.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir, double timeoutSeconds);
// For the implementations of runProcess: the file to start for program, a
// bare name looked up on the PATH (the error when it is not there), a
// relative path taken from the caller's working folder when the child gets
// another.
Status programPath(const std::string& program, const std::string& workDir, std::string* path);

// While registered, a temporary folder is removed also when the program is
// ended from outside: by SIGTERM, SIGHUP or SIGINT on POSIX, by Ctrl+C or by
// closing its console on Windows. The child that runProcess waits for is
// ended first, with everything it started, so that it holds nothing in the
// folder. Remove the folder before unregistering it. The POSIX program then
// ends by the same signal.
void registerTempFolder(const std::string& path);
void unregisterTempFolder(const std::string& path);

// The file operations above that change the disk. Each implementation passes
// every one through fileOpHook before it touches the system: makeDirs and
// OutputFile::create are a Create, OutputFile::write (so writeFile too) a
// Write, OutputFile::flush a Flush, renamePath a Rename, linkFile a Link,
// removeFile and removeAll a Remove; replaceFile is a Create, a Write, a
// Flush (when durable) and a Rename of its temporary file. The folder lock is none of them.
enum class FileOp { Create, Write, Flush, Rename, Link, Remove };
const char* fileOpName(FileOp op);  // "create", "write", ...

// Which operation a test makes go wrong. Operations are counted from 1, in
// the order they start in this process, among those of the given kind (any
// when empty) whose path contains pathPart (any when empty).
struct FaultPlan {
  enum Mode { None, Fail, End, Cut, Interrupt, Hold } mode = None;
  // Fail: operation `at` fails, without doing anything, and later ones work.
  // End: the process ends at once, as if killed, when operation `at` starts.
  // Interrupt: the process is ended there as by Ctrl+C (SIGINT on POSIX).
  // Cut: operation `at` and every later one fail, as when the power goes.
  // Hold: operation `at` fails, and so does every later one on its path, as
  // on a file another program holds open; those are not counted.
  int64_t at = 0;
  // Fail and Hold: a later operation that fails (is held) too (0: none), for
  // a failure while the program handles the first.
  int64_t thenAt = 0;
  std::string kind;
  std::string pathPart;
};
void setFaultPlan(const FaultPlan& plan);
// Reads the plan of a program run from ORLAVO_FAULT, "fail:N", "end:N",
// "cut:N", "hold:N" or "interrupt:N", optionally followed by ":kind" and ":pathPart"; part of init().
void faultPlanFromEnvironment();
// Waits before an operation is tried again (a file another program holds
// for a moment). Instant while a fault plan is set (and in a process whose
// plan came from ORLAVO_FAULT), and while a test's hook stands in for it.
void waitSeconds(double seconds);
void setWaitHook(std::function<void(double seconds)> hook);
// A test's view of every operation as it starts (null: none). Not for use
// while several threads work.
void setFileOpObserver(std::function<void(FileOp op, const std::string& path)> observer);
// Counts the operation; an error means the operation must not be done.
Status fileOpHook(FileOp op, const std::string& path);
// A test's view of every file opened for reading (InputFile::open, so
// readFile too), once it is open and its status taken (null: none). Opens
// are only seen, never made to fail. Set it while no other thread works;
// it is called on whichever thread opens.
void setOpenObserver(std::function<void(const std::string& path)> observer);
// For the implementations: a file was opened for reading.
void noteOpen(const std::string& path);
// The system calls made so far of a Flush (fsync, FlushFileBuffers) and of a
// Rename (rename, MoveFileExW), counted where each is made: the hook comes
// before them, these show that they happened. 0 for the other operations.
int64_t realCallCount(FileOp op);
// For the implementations: one such call is being made.
void countRealCall(FileOp op);

// The processors this process may run on (its affinity), at least 1.
int cpuCount();
// Runs fn(worker) on `workers` threads (worker = 0 .. workers-1) and waits for
// all of them. With workers <= 1 it runs fn(0) on the calling thread.
void runWorkers(int workers, const std::function<void(int)>& fn);

}  // namespace platform
