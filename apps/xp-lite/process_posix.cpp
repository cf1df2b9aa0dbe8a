// Child processes for the POSIX stand-in. The child is started with
// posix_spawn (never through a shell), reads an empty standard input, writes
// both output streams into one pipe and leads its own process group, so that a
// timeout can kill it together with anything it started.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform.h"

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

pid_t waitBlocking(pid_t pid, int* status) {
  for (;;) {
    pid_t w = ::waitpid(pid, status, 0);
    if (w >= 0 || errno != EINTR) return w;
  }
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir, double timeoutSeconds) {
  ProcessResult r;

  std::string path = program;
  if (path.find('/') == std::string::npos) {
    path = lookPath(program);
    if (path.empty()) {
      r.error = Status::error("exec: \"" + program + "\": executable file not found in $PATH");
      return r;
    }
  }
  // A relative program path names a file as seen from the caller's folder, not
  // from the child's working folder.
  if (!isAbsolutePath(path) && !workDir.empty()) {
    std::string cwd;
    if (currentDir(&cwd).isOk()) path = joinPath(cwd, path);
  }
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
  int err = posix_spawn(&pid, path.c_str(), actions.get(), attr.get(), argv.data(), environ);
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
    pid_t w = ::waitpid(pid, &status, WNOHANG);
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
      waitBlocking(pid, &status);
      break;
    }
  }
  // Whatever the child wrote before it ended is in the pipe already.
  if (open) drain(readEnd.get(), &r.output);
  r.error = exitStatus(status, &r.exitCode);
  return r;
}

}  // namespace platform
