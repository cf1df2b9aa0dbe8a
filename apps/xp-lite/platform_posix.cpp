// The POSIX stand-in of the platform layer: the program builds, runs and is
// tested on Linux with it. Dialogs become questions on the terminal.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "albumnames.h"
#include "console.h"
#include "platform.h"
#include "platform_system.h"
#include "text.h"

namespace platform {

static Status errnoStatus(const std::string& op, const std::string& path, int err) {
  return Status::error(op + " " + path + ": " + strerror(err));
}

// process_posix.cpp: ends the running child and removes the registered
// folders when a signal ends the program.
void watchEndingSignals();

void init() {
  tzset();
  // A reader that goes away early (| head) must not end the run: output
  // errors are ignored, and the album is still written.
  signal(SIGPIPE, SIG_IGN);
  watchEndingSignals();
  faultPlanFromEnvironment();
}

std::vector<std::string> commandLineArgs(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  return args;
}

namespace {
struct StdoutSink : ConsoleSink {
  bool writeUnits(const char16_t*, uint32_t, uint32_t*) override { return false; }
  void writeBytes(const std::string& bytes) override { writeStdout(bytes); }
};
}  // namespace

// A terminal shows UTF-8 as it is, so the stand-in never takes the UTF-16 path.
void detectConsole() {}

void conWrite(const std::string& text) {
  StdoutSink sink;
  conWriteTo(sink, false, text);
}

// A terminal's title is the user's: the stand-in only remembers the text.
static std::string gTitle;
void setConsoleTitle(const std::string& title) { gTitle = title; }
std::string consoleTitle() { return gTitle; }
// The stand-in's output is a terminal's or a file's, whose columns the
// console rules do not describe.
unsigned consoleCodePage() { return 0; }
int consoleColumns() { return 0; }

static void writeAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

void writeStdout(const std::string& text) { writeAll(1, text); }
void writeStderr(const std::string& text) { writeAll(2, text); }

static bool readAnswer(std::string* line) {
  if (!std::getline(std::cin, *line)) return false;
  *line = trimSpace(*line);
  return true;
}

int msgBox(const std::string& caption, const std::string& text, unsigned flags) {
  std::u16string check;
  if (!utf16FromString(caption, &check) || !utf16FromString(text, &check)) return 0;
  writeStdout("\n[" + caption + "]\n" + text + "\n");
  if ((flags & 0xF) == 0x4) {  // MB_YESNO
    writeStdout("(y/n) ");
    std::string line;
    if (!readAnswer(&line)) return 7;  // IDNO
    return (line == "y" || line == "Y" || line == "yes" || line == "是") ? 6 : 7;
  }
  return 1;  // IDOK
}

void errorBox(const std::string& caption, const std::string& text) { msgBox(caption, text, 0x10); }

bool askYesNo(const std::string& caption, const std::string& text) { return msgBox(caption, text, 0x24) == 6; }

std::function<void()> coInit() {
  return [] {};
}

static PickResult askPath(const std::string& title) {
  PickResult r;
  writeStdout(title + "\n> ");
  std::string line;
  if (!readAnswer(&line) || line.empty()) {
    r.cancelled = true;
    return r;
  }
  r.path = line;
  return r;
}

PickResult pickFolder(const std::string& title) { return askPath(title); }
PickResult pickPhotoFile(const std::string& title) { return askPath(title); }

Status shellOpen(const std::string& path) {
  std::string opener = lookPath("xdg-open");
  if (opener.empty()) return Status::error("ShellExecute 失败（返回值 2）");
  ProcessResult r = runProcess(opener, {path}, ".", 30);
  if (!r.started || r.exitCode != 0) return Status::error(format("ShellExecute 失败（返回值 %d）", r.exitCode));
  return Status::ok();
}

namespace {
// The flush and the rename as the system makes them, counted for realCallCount.
int systemFsync(int fd) {
  countRealCall(FileOp::Flush);
  return ::fsync(fd);
}
int systemRename(const char* from, const char* to) {
  countRealCall(FileOp::Rename);
  return ::rename(from, to);
}

}  // namespace

static void fillInfo(const struct stat& st, FileInfo* out) {
  out->size = st.st_size;
  out->mtime = st.st_mtim.tv_sec;
  out->mtimeNs = static_cast<int32_t>(st.st_mtim.tv_nsec);
  out->isDir = S_ISDIR(st.st_mode);
}

Status statPath(const std::string& path, FileInfo* out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errnoStatus("stat", path, errno);
  fillInfo(st, out);
  return Status::ok();
}

Status linkStatus(const std::string& path, FileInfo* out) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errnoStatus("stat", path, errno);
  fillInfo(st, out);
  out->isLink = S_ISLNK(st.st_mode);
  return Status::ok();
}

Status makeNewDir(const std::string& path, bool* existed) {
  if (existed) *existed = false;
  Status hook = fileOpHook(FileOp::Create, path);
  if (hook.failed()) return hook;
  // mkdir never follows a link of that name, dangling or not.
  if (::mkdir(path.c_str(), 0755) != 0) {
    if (existed) *existed = errno == EEXIST;
    return errnoStatus("mkdir", path, errno);
  }
  return Status::ok();
}

Status pathUsable(const std::string&, const std::string&) { return Status::ok(); }

Status folderThere(const std::string& path, bool* isDir) {
  struct stat st;
  *isDir = ::stat(path.c_str(), &st) == 0;
  if (*isDir && !S_ISDIR(st.st_mode)) return Status::error("mkdir " + path + ": " + strerror(ENOTDIR));
  return Status::ok();
}

Status makeOneDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return errnoStatus("mkdir", path, errno);
  return Status::ok();
}

Status removeTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? Status::ok() : errnoStatus("remove", path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = ::opendir(path.c_str())) {
      std::vector<std::string> names;
      while (struct dirent* e = ::readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      }
      ::closedir(d);
      for (const std::string& n : names) removeTree(joinPath(path, n));
    }
    if (::rmdir(path.c_str()) != 0) return errnoStatus("remove", path, errno);
    return Status::ok();
  }
  if (::unlink(path.c_str()) != 0) return errnoStatus("remove", path, errno);
  return Status::ok();
}

Status removeFile(const std::string& path) {
  Status hook = fileOpHook(FileOp::Remove, path);
  if (hook.failed()) return hook;
  if (::unlink(path.c_str()) != 0) return errnoStatus("remove", path, errno);
  return Status::ok();
}

Status renamePath(const std::string& from, const std::string& to) {
  Status hook = fileOpHook(FileOp::Rename, from);
  if (hook.failed()) return hook;
  if (systemRename(from.c_str(), to.c_str()) != 0) return errnoStatus("rename " + from, to, errno);
  return Status::ok();
}

Status linkFile(const std::string& from, const std::string& to) {
  Status hook = fileOpHook(FileOp::Link, to);
  if (hook.failed()) return hook;
  if (::link(from.c_str(), to.c_str()) != 0) return errnoStatus("link " + from, to, errno);
  return Status::ok();
}

void endProcessNow() {
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);
}

// To the process, not this thread: the signal watcher takes it, as it takes
// a real Ctrl+C, and ends the program; meanwhile this thread waits.
void interruptProcessNow() {
  ::kill(::getpid(), SIGINT);
  for (;;) ::pause();
}

InputFile::~InputFile() { close(); }

Status InputFile::open(const std::string& path, FileInfo* info) {
  close();
  // Opening a FIFO without a writer, or some devices, waits; with O_NONBLOCK
  // it does not, and fstat then tells what was opened. Only a regular file
  // stays open, and reading one never waits on O_NONBLOCK, so it stays set.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errnoStatus("open", path, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return errnoStatus("open", path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::error("open " + path + ": not a regular file");
  }
  if (info) fillInfo(st, info);
  handle_ = fd;
  noteOpen(path);
  return Status::ok();
}

Status InputFile::read(void* buf, size_t n, size_t* got) {
  *got = 0;
  if (handle_ < 0) return Status::error("read: file not open");
  for (;;) {
    ssize_t r = ::read(static_cast<int>(handle_), buf, n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Status::error(std::string("read: ") + strerror(errno));
    *got = static_cast<size_t>(r);
    return Status::ok();
  }
}

Status InputFile::seek(int64_t offset) {
  if (handle_ < 0) return Status::error("seek: file not open");
  if (::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return Status::error(std::string("seek: ") + strerror(errno));
  }
  return Status::ok();
}

void InputFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

OutputFile::~OutputFile() { close(); }

Status OutputFile::create(const std::string& path) { return open(path, false); }
Status OutputFile::createNew(const std::string& path) { return open(path, true); }

Status OutputFile::open(const std::string& path, bool exclusive) {
  close();
  Status hook = fileOpHook(FileOp::Create, path);
  if (hook.failed()) return hook;
  const int how = exclusive ? O_EXCL | O_NOFOLLOW : O_TRUNC;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | how | O_CLOEXEC, 0644);
  if (fd < 0) return errnoStatus("open", path, errno);
  handle_ = fd;
  path_ = path;
  return Status::ok();
}

Status writeAll(intptr_t handle, const void* buf, size_t n, const std::string& what) {
  const int fd = static_cast<int>(handle);
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t r = ::write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return Status::error(what + ": " + strerror(r < 0 ? errno : ENOSPC));
    p += r;
    n -= static_cast<size_t>(r);
  }
  return Status::ok();
}

Status OutputFile::write(const void* buf, size_t n) {
  if (handle_ < 0) return Status::error("write: file not open");
  Status hook = fileOpHook(FileOp::Write, path_);
  if (hook.failed()) return hook;
  return writeAll(handle_, buf, n, "write " + path_);
}

Status OutputFile::flush() {
  if (handle_ < 0) return Status::error("flush: file not open");
  Status hook = fileOpHook(FileOp::Flush, path_);
  if (hook.failed()) return hook;
  return flushHandle(handle_, path_);
}

Status flushHandle(intptr_t handle, const std::string& path) {
  if (systemFsync(static_cast<int>(handle)) != 0) return errnoStatus("fsync", path, errno);
  return Status::ok();
}

Status OutputFile::close() {
  if (handle_ < 0) return Status::ok();
  int r = ::close(static_cast<int>(handle_));
  handle_ = -1;
  if (r != 0) return Status::error(std::string("close: ") + strerror(errno));
  return Status::ok();
}

Status createNewFile(const std::string& tmp, intptr_t* handle, bool* taken) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  *taken = fd < 0 && errno == EEXIST;
  if (fd < 0) return errnoStatus("open", tmp, errno);
  *handle = fd;
  return Status::ok();
}

Status closeHandle(intptr_t handle, const std::string& path) {
  if (::close(static_cast<int>(handle)) != 0) return errnoStatus("close", path, errno);
  return Status::ok();
}

// rename replaces a link named path itself, never its target.
Status renameOver(const std::string& tmp, const std::string& path, bool) {
  if (systemRename(tmp.c_str(), path.c_str()) != 0) return errnoStatus("rename " + tmp, path, errno);
  return Status::ok();
}

void removeQuietly(const std::string& path) { ::unlink(path.c_str()); }

// The rename itself; a folder that cannot be synced still holds the file.
void syncFolder(const std::string& dir) {
  int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    systemFsync(d);
    ::close(d);
  }
}

unsigned long processId() { return static_cast<unsigned long>(::getpid()); }

// The file stays: removing it would let a run that opened it just before lock
// an unlinked file while a third run locks a new one.
void FolderLock::release() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Status lockFolder(const std::string& dir, FolderLock* lock, bool* busy) {
  *busy = false;
  lock->release();
  const std::string path = joinPath(dir, kLockFileName);
  // Close-on-exec: ffmpeg must not hold the lock past the program's end.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errnoStatus("open", path, errno);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    *busy = err == EWOULDBLOCK;
    return errnoStatus("lock", path, err);
  }
  lock->handle_ = fd;
  return Status::ok();
}

// The entry's type, and with withInfo its size and time, from its status:
// false when it vanished.
// The name is looked up in the open folder dirFd: the folders above it are
// not walked again for each of 50,000 entries.
static bool entryStatus(int dirFd, WalkEntry* e) {
  struct stat st;
  if (::fstatat(dirFd, e->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  e->isDir = S_ISDIR(st.st_mode);  // a link to a folder is not a folder here
  e->isFile = S_ISREG(st.st_mode);
  e->isLink = S_ISLNK(st.st_mode);
  struct stat target;
  if (e->isLink) e->isFile = ::fstatat(dirFd, e->name.c_str(), &target, 0) == 0 && S_ISREG(target.st_mode);
  if (S_ISREG(st.st_mode)) {
    e->hasInfo = true;
    e->size = st.st_size;
    e->mtime = st.st_mtim.tv_sec;
    e->mtimeNs = static_cast<int32_t>(st.st_mtim.tv_nsec);
  }
  return true;
}

static void walkFolder(const std::string& dir, const std::function<WalkAction(const WalkEntry&)>& visit,
                       bool withInfo) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  // Names with the type the folder gives (DT_UNKNOWN where it keeps none)
  // and their inode numbers.
  struct Named {
    std::string name;
    unsigned char type;
    ino_t inode;
    bool operator<(const Named& o) const { return name < o.name; }
  };
  std::vector<Named> names;
  while (struct dirent* e = ::readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back({e->d_name, e->d_type, e->d_ino});
  }
  std::sort(names.begin(), names.end());
  std::vector<WalkEntry> entries(names.size());
  std::vector<char> there(names.size(), 1);
  std::vector<size_t> toStat;
  for (size_t k = 0; k < names.size(); ++k) {
    WalkEntry& e = entries[k];
    e.path = joinPath(dir, names[k].name);
    e.name = names[k].name;
    const unsigned char type = names[k].type;
    if (!withInfo && (type == DT_REG || type == DT_DIR)) {
      // The folder's word is enough: no status call for each of 50,000 photos.
      e.isDir = type == DT_DIR;
      e.isFile = type == DT_REG;
    } else {
      toStat.push_back(k);
    }
  }
  // Status calls of a large folder in the order of the inodes, on several
  // threads: on a cold cache each waits for the disk, which then reads its
  // inode table front to back rather than by the names' order, and a drive
  // that takes several requests at once answers them together (the order of
  // the visits stays the folder's).
  std::sort(toStat.begin(), toStat.end(), [&](size_t a, size_t b) { return names[a].inode < names[b].inode; });
  const int workers = toStat.size() < 256 ? 1 : std::min(8, cpuCount());
  const int dirFd = ::dirfd(d);
  std::atomic<size_t> next{0};
  runWorkers(workers, [&](int) {
    for (size_t i = next++; i < toStat.size(); i = next++) there[toStat[i]] = entryStatus(dirFd, &entries[toStat[i]]);
  });
  ::closedir(d);
  for (size_t k = 0; k < entries.size(); ++k) {
    if (!there[k]) continue;  // vanished
    const WalkEntry& e = entries[k];
    if (visit(e) == WalkAction::SkipDir || !e.isDir) continue;
    walkFolder(e.path, visit, withInfo);
  }
}

void walkTree(const std::string& root, const std::function<WalkAction(const WalkEntry&)>& visit, bool withInfo) {
  walkFolder(root, visit, withInfo);
}

std::string executablePath() {
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

Status currentDir(std::string* out) {
  char buf[PATH_MAX + 1];
  if (!::getcwd(buf, sizeof buf)) return Status::error(std::string("getwd: ") + strerror(errno));
  *out = buf;
  return Status::ok();
}

std::string tempDir() {
  const char* t = getenv("TMPDIR");
  if (t && *t) return t;
  return "/tmp";
}

Status makeTempDir(const std::string& prefix, std::string* out) {
  std::string templ = joinPath(tempDir(), prefix + "XXXXXX");
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return errnoStatus("mkdtemp", templ, errno);
  *out = buf.data();
  return Status::ok();
}

std::string driveCurrentDir(char) { return ""; }

int localOffsetSeconds(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm;
  if (!localtime_r(&tt, &tm)) return 0;
  return static_cast<int>(tm.tm_gmtoff);
}

int64_t nowUnix() { return static_cast<int64_t>(::time(nullptr)); }

void sleepSeconds(double seconds) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

double systemMonotonicSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool windowsVersion(int*, int*) { return false; }

int cpuCount() {
  // taskset and cgroup cpusets narrow what this process may run on; more
  // workers than that only wait for each other.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

void runWorkers(int workers, const std::function<void(int)>& fn) {
  if (workers <= 1) {
    fn(0);
    return;
  }
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(workers));
  for (int w = 0; w < workers; ++w) threads.emplace_back(fn, w);
  for (std::thread& t : threads) t.join();
}

}  // namespace platform
