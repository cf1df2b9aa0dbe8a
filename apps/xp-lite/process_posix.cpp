// Child processes for the POSIX stand-in. The child is started with
// posix_spawn (never through a shell), reads an empty standard input, writes
// both output streams into one pipe and leads its own process group, so that a
// timeout can kill it together with anything it started.
//
// The signals that end the program (SIGINT, SIGTERM, SIGHUP) are blocked in
// every thread and taken by one watcher thread, which can do what a signal
// handler may not: end the child's group, remove the registered temporary
// folders, and only then let the signal end the program.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "console.h"
#include "platform.h"
#include "platform_system.h"

extern char** environ;

namespace platform {

namespace {

class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ~ScopedFd() { reset(); }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&a_) == 0; }
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&a_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &a_; }

 private:
  posix_spawn_file_actions_t a_;
  bool ok_ = false;
};

class SpawnAttr {
 public:
  SpawnAttr() { ok_ = posix_spawnattr_init(&a_) == 0; }
  ~SpawnAttr() {
    if (ok_) posix_spawnattr_destroy(&a_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &a_; }

 private:
  posix_spawnattr_t a_;
  bool ok_ = false;
};

void sleepMillis(int ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Reads what the pipe holds right now. Returns false at end of file.
bool drain(int fd, std::string* out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out->append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // end of file, or an error that ends the reading just as well
  }
}

// The exit error as the program reports it to the user: "exit status 1",
// "signal: killed".
Status exitStatus(int status, int* code) {
  if (WIFEXITED(status)) {
    *code = WEXITSTATUS(status);
    if (*code == 0) return Status::ok();
    return Status::error("exit status " + std::to_string(*code));
  }
  *code = -1;
  if (WIFSIGNALED(status)) {
    std::string name = strsignal(WTERMSIG(status));
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
    return Status::error("signal: " + name);
  }
  return Status::error("exit status unknown");
}

// What a signal that ends the program has to clean up. The watcher holds the
// mutex from the signal to the end, so that meanwhile no child starts and no
// run finishes as if nothing had happened. Never destroyed: the watcher may
// still need it while the process exits.
struct EndingState {
  std::mutex mutex;
  std::vector<pid_t> children;  // each leads its own process group
  std::vector<std::string> folders;
};

EndingState& ending() {
  static EndingState* state = new EndingState;
  return *state;
}

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  return set;
}

[[noreturn]] void endBy(int sig) {
  EndingState& st = ending();
  st.mutex.lock();  // kept until the process is gone
  // Ctrl+C: the user is there to read it. What the run has recorded stays
  // for the next one.
  if (sig == SIGINT) conWrite(kStoppedText);
  for (pid_t pid : st.children) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  for (const std::string& dir : st.folders) {
    // The run may still be copying photos into the folder: until its next
    // copy fails, removing can leave a new file behind.
    for (int attempt = 0; attempt < 200; ++attempt) {
      removeAll(dir);
      struct stat sb;
      if (::lstat(dir.c_str(), &sb) != 0 && errno == ENOENT) break;
      sleepMillis(10);
    }
  }
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);  // to this thread, the one that has it unblocked
  ::_exit(128 + sig);
}

void* watchMain(void*) {
  const sigset_t set = endingSignals();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) == 0) endBy(sig);
  }
}

// A run that reaches its end while a signal is ending it waits for that.
void waitForEnding() { std::lock_guard<std::mutex> hold(ending().mutex); }

// Reaps pid if it has ended (block: waits for that) and forgets it as a child
// to end; under the lock, so that the watcher never signals a reaped pid,
// which the system may have given to another process.
pid_t reap(pid_t pid, int* status, bool block) {
  std::lock_guard<std::mutex> hold(ending().mutex);
  pid_t w;
  do {
    w = ::waitpid(pid, status, block ? 0 : WNOHANG);
  } while (w < 0 && errno == EINTR);
  if (w == pid) {
    std::vector<pid_t>& c = ending().children;
    c.erase(std::remove(c.begin(), c.end(), pid), c.end());
  }
  return w;
}

}  // namespace

void watchEndingSignals() {
  // Blocked before any other thread exists, so that every later thread
  // inherits the mask and only the watcher takes these signals.
  sigset_t set = endingSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  pthread_t watcher;
  if (pthread_create(&watcher, nullptr, watchMain, nullptr) != 0) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // no watcher: the signals end the program at once
    return;
  }
  pthread_detach(watcher);
  atexit(waitForEnding);
}

void registerTempFolder(const std::string& path) {
  EndingState& st = ending();
  std::lock_guard<std::mutex> hold(st.mutex);
  st.folders.push_back(path);
}

void unregisterTempFolder(const std::string& path) {
  EndingState& st = ending();
  std::lock_guard<std::mutex> hold(st.mutex);
  auto it = std::find(st.folders.begin(), st.folders.end(), path);
  if (it != st.folders.end()) st.folders.erase(it);
}

std::vector<std::string> searchFolders() {
  std::vector<std::string> out;
  const char* path = getenv("PATH");
  if (!path) return out;
  const std::string all = path;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(start, end - start);
    out.push_back(dir.empty() ? "." : dir);
    start = end + 1;
  }
  return out;
}

std::string programFile(const std::string& file) {
  struct stat st;
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0 ? file : "";
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir, double timeoutSeconds) {
  ProcessResult r;

  std::string path;
  r.error = programPath(program, workDir, &path);
  if (r.error.failed()) return r;
  if (!workDir.empty()) {
    struct stat st;
    int err = ::stat(workDir.c_str(), &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? 0 : ENOTDIR);
    if (err != 0) {
      r.error = Status::error("chdir " + workDir + ": " + strerror(err));
      return r;
    }
  }

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    r.error = Status::error(std::string("pipe: ") + strerror(errno));
    return r;
  }
  ScopedFd readEnd(fds[0]);
  ScopedFd writeEnd(fds[1]);

  SpawnActions actions;
  SpawnAttr attr;
  if (!actions.ok() || !attr.ok()) {
    r.error = Status::error("fork/exec " + program + ": " + strerror(ENOMEM));
    return r;
  }
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 1);
  posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), 2);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(actions.get(), workDir.c_str());

  // Own process group; signals the caller blocks or ignores are not passed on.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(attr.get(), 0);
  posix_spawnattr_setsigmask(attr.get(), &none);
  posix_spawnattr_setsigdefault(attr.get(), &defaults);

  std::vector<std::string> argvText;
  argvText.push_back(program);
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  pid_t pid = -1;
  int err;
  {
    // Started and registered in one step: a signal ending the program holds
    // the lock, and then no child starts that it would not end.
    std::lock_guard<std::mutex> hold(ending().mutex);
    err = posix_spawn(&pid, path.c_str(), actions.get(), attr.get(), argv.data(), environ);
    if (err == 0) ending().children.push_back(pid);
  }
  writeEnd.reset();
  if (err != 0) {
    r.error = Status::error("fork/exec " + program + ": " + strerror(err));
    return r;
  }
  r.started = true;
  ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);

  const bool limited = timeoutSeconds > 0;
  const double deadline = monotonicSeconds() + timeoutSeconds;
  bool open = true;
  int status = 0;
  for (;;) {
    // Short waits: the child's end is noticed by waitpid, since something it
    // started may keep the pipe open after it has gone.
    int waitMs = 50;
    if (limited) {
      double left = deadline - monotonicSeconds();
      if (left < 0.05) waitMs = left <= 0 ? 0 : static_cast<int>(left * 1000) + 1;
    }
    if (open) {
      struct pollfd p = {readEnd.get(), POLLIN, 0};
      if (::poll(&p, 1, waitMs) > 0) open = drain(readEnd.get(), &r.output);
    } else if (waitMs > 0) {
      sleepMillis(waitMs < 10 ? waitMs : 10);
    }
    pid_t w = reap(pid, &status, false);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) {
      r.error = Status::error(std::string("wait: ") + strerror(errno));
      r.exitCode = -1;
      return r;
    }
    if (limited && monotonicSeconds() >= deadline) {
      r.timedOut = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);  // in case the group could not be set up
      reap(pid, &status, true);
      break;
    }
  }
  // Whatever the child wrote before it ended is in the pipe already.
  if (open) drain(readEnd.get(), &r.output);
  r.error = exitStatus(status, &r.exitCode);
  return r;
}

}  // namespace platform
