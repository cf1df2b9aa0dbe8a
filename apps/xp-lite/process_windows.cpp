// Child processes for Windows: the child starts suspended in a job that
// holds it and everything it starts, reads NUL as its standard input and
// writes both output streams into one pipe, so that a timeout ends them all.
// Ctrl+C and closing the console are taken by a handler that ends the
// running children and removes the registered temporary folders before the
// system ends the program.

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console.h"
#include "platform.h"
#include "platform_system.h"
#include "text.h"
#include "win32_windows.h"

namespace platform {

using win32::ScopedHandle;
using win32::wide;
using win32::winError;

namespace {

class CriticalSection {
 public:
  CriticalSection() { InitializeCriticalSection(&cs_); }
  ~CriticalSection() { DeleteCriticalSection(&cs_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void lock() { EnterCriticalSection(&cs_); }
  void unlock() { LeaveCriticalSection(&cs_); }

 private:
  CRITICAL_SECTION cs_;
};

class Locked {
 public:
  explicit Locked(CriticalSection& cs) : cs_(cs) { cs_.lock(); }
  ~Locked() { cs_.unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  CriticalSection& cs_;
};

// What Ctrl+C or closing the console has to clean up before the process ends:
// the running children (each in its job, when it has one) and the registered
// temporary folders. Never destroyed: the console's thread may still need it
// while the process exits.
struct EndingState {
  CriticalSection lock;
  std::vector<HANDLE> jobs;
  std::vector<HANDLE> processes;
  std::vector<std::string> folders;
};

EndingState& ending() {
  static EndingState* state = new EndingState;
  return *state;
}

// Runs on a thread of its own. The lock is kept: the default handler, next,
// ends the process, and meanwhile no child starts.
BOOL WINAPI onConsoleEnd(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  EndingState& st = ending();
  st.lock.lock();
  // A closing window shows nothing any more; after Ctrl+C the user reads it.
  if (event != CTRL_CLOSE_EVENT) conWrite(kStoppedText);
  for (HANDLE job : st.jobs) TerminateJobObject(job, 1);
  for (HANDLE process : st.processes) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 1000);  // until it lets go of its files
  }
  for (const std::string& dir : st.folders) {
    // The run may still be copying photos into the folder.
    for (int attempt = 0; attempt < 100; ++attempt) {
      removeAll(dir);
      FileInfo info;
      if (statPath(dir, &info).failed()) break;
      Sleep(10);
    }
  }
  return FALSE;
}

bool isFile(const std::string& path) {
  FileInfo info;
  return statPath(path, &info).isOk() && !info.isDir;
}

std::string environment(const char* name) {
  std::u16string n;
  utf16FromString(name, &n);
  DWORD need = GetEnvironmentVariableW(wide(n), nullptr, 0);
  if (need == 0) return "";
  std::u16string v(need, u'\0');
  DWORD got = GetEnvironmentVariableW(wide(n), wide(v), need);
  if (got == 0 || got >= need) return "";
  v.resize(got);
  return utf8FromUtf16(v);
}

std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(';', start);
    if (end == std::string::npos) end = s.size();
    std::string item = s.substr(start, end - start);
    if (item.size() >= 2 && item.front() == '"' && item.back() == '"') item = item.substr(1, item.size() - 2);
    if (!item.empty()) out.push_back(item);
    start = end + 1;
  }
  return out;
}

}  // namespace

// Part of init(): ffmpeg ends with the program through its job; its
// temporary folder has to be removed here.
void watchConsoleEnd() {
  ending();
  SetConsoleCtrlHandler(onConsoleEnd, TRUE);
}

void registerTempFolder(const std::string& path) {
  EndingState& st = ending();
  Locked hold(st.lock);
  st.folders.push_back(path);
}

void unregisterTempFolder(const std::string& path) {
  EndingState& st = ending();
  Locked hold(st.lock);
  auto it = std::find(st.folders.begin(), st.folders.end(), path);
  if (it != st.folders.end()) st.folders.erase(it);
}

// What Ctrl+C does: the program's handler, then the system's, which ends the
// process with STATUS_CONTROL_C_EXIT. (Raising a real one would reach every
// process of the console, the test runner's too.)
void interruptProcessNow() {
  onConsoleEnd(CTRL_C_EVENT);
  ExitProcess(0xC000013A);
}

std::vector<std::string> searchFolders() { return splitList(environment("PATH")); }

// The file itself when its name has an extension, else the name completed
// with the executable extensions of PATHEXT, in their order.
std::string programFile(const std::string& file) {
  std::string base = baseName(file);
  if (base.find('.') != std::string::npos && isFile(file)) return file;
  std::string exts = environment("PATHEXT");
  if (exts.empty()) exts = ".com;.exe;.bat;.cmd";
  for (const std::string& ext : splitList(toLowerAscii(exts))) {
    if (isFile(file + ext)) return file + ext;
  }
  return "";
}

namespace {

// Quoted the way CommandLineToArgvW and the C runtimes read it back: 2n
// backslashes before a quote stand for n, 2n+1 for n and the quote itself.
void appendArgument(std::u16string& out, const std::u16string& arg) {
  if (!out.empty()) out += u' ';
  if (!arg.empty() && arg.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
    out += arg;
    return;
  }
  out += u'"';
  size_t backslashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, u'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, u'\\');  // before the closing quote
  out += u'"';
}

// Handles are inherited by every child started while they are inheritable, so
// the pipe of one child must not leak into another started at the same time.
CriticalSection gSpawnLock;

}  // namespace

namespace win32 {

std::u16string buildCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::u16string line;
  auto append = [&line](const std::string& text) {
    std::u16string u = utf16FromStringRaw(text);
    u.pop_back();  // the terminator
    appendArgument(line, u);
  };
  append(program);
  for (const std::string& a : args) append(a);
  return line;
}

}  // namespace win32

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir, double timeoutSeconds) {
  ProcessResult r;

  std::string path;
  r.error = programPath(program, workDir, &path);
  if (r.error.failed()) return r;
  std::u16string wdir;
  if (!workDir.empty()) {
    FileInfo info;
    Status s = statPath(workDir, &info);
    if (s.isOk() && !info.isDir) s = winError("chdir " + workDir, ERROR_DIRECTORY);
    if (s.isOk() && !utf16FromString(workDir, &wdir)) s = winError("chdir " + workDir, ERROR_INVALID_NAME);
    if (s.failed()) {
      r.error = Status::error(startsWith(s.text(), "stat ") ? "chdir" + s.text().substr(4) : s.text());
      return r;
    }
  }
  std::u16string app;
  bool nul = !utf16FromString(path, &app) || program.find('\0') != std::string::npos;
  for (const std::string& a : args) nul = nul || a.find('\0') != std::string::npos;
  if (nul) {
    r.error = winError("fork/exec " + program, ERROR_INVALID_PARAMETER);
    return r;
  }
  std::u16string cmdline = win32::buildCommandLine(path, args);
  cmdline.push_back(u'\0');

  // A job holds the child and everything it starts, so that a timeout ends
  // them all and nothing outlives the call. Inside a job that forbids nested
  // jobs (Windows before 8) the child alone is tracked.
  ScopedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (job.valid()) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  ScopedHandle readEnd, process;
  // Known to the console handler while it runs: Ctrl+C ends it first.
  struct Registration {
    HANDLE job = nullptr, process = nullptr;
    ~Registration() {
      if (!process) return;
      EndingState& st = ending();
      Locked hold(st.lock);
      st.jobs.erase(std::remove(st.jobs.begin(), st.jobs.end(), job), st.jobs.end());
      st.processes.erase(std::remove(st.processes.begin(), st.processes.end(), process), st.processes.end());
    }
  } registration;
  {
    Locked lock(gSpawnLock);
    SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE rd = nullptr, wr = nullptr;
    if (!CreatePipe(&rd, &wr, &inherit, 65536)) {
      r.error = winError("pipe", GetLastError());
      return r;
    }
    readEnd.reset(rd);
    ScopedHandle writeEnd(wr);
    SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
    ScopedHandle nulIn(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!nulIn.valid()) {
      r.error = winError("open NUL", GetLastError());
      return r;
    }
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nulIn.get();
    si.hStdOutput = writeEnd.get();
    si.hStdError = writeEnd.get();
    PROCESS_INFORMATION pi = {};
    DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    BOOL ok = CreateProcessW(wide(app), wide(cmdline), nullptr, nullptr, TRUE, flags | CREATE_BREAKAWAY_FROM_JOB,
                             nullptr, wdir.empty() ? nullptr : wide(wdir), &si, &pi);
    if (!ok && GetLastError() == ERROR_ACCESS_DENIED) {  // inside a job that allows no breakaway
      ok = CreateProcessW(wide(app), wide(cmdline), nullptr, nullptr, TRUE, flags, nullptr,
                          wdir.empty() ? nullptr : wide(wdir), &si, &pi);
    }
    if (!ok) {
      r.error = winError("fork/exec " + program, GetLastError(), path);
      return r;
    }
    process.reset(pi.hProcess);
    ScopedHandle thread(pi.hThread);
    if (job.valid() && !AssignProcessToJobObject(job.get(), process.get())) job.reset();
    {
      EndingState& st = ending();
      Locked hold(st.lock);
      registration.process = process.get();
      st.processes.push_back(process.get());
      if (job.valid()) {
        registration.job = job.get();
        st.jobs.push_back(job.get());
      }
    }
    ResumeThread(thread.get());
  }
  r.started = true;

  auto drain = [&]() -> bool {  // false once every writer has closed the pipe
    char buf[65536];
    for (;;) {
      DWORD avail = 0;
      if (!PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &avail, nullptr)) return false;
      if (avail == 0) return true;
      DWORD got = 0;
      if (!ReadFile(readEnd.get(), buf, std::min<DWORD>(avail, sizeof buf), &got, nullptr) || got == 0) return false;
      r.output.append(buf, got);
    }
  };

  const bool limited = timeoutSeconds > 0;
  const double deadline = monotonicSeconds() + timeoutSeconds;
  bool open = true;
  for (;;) {
    if (open) open = drain();
    // The child's end decides, not the pipe's: something it started may keep
    // the pipe open after it has gone.
    DWORD waitMs = open ? 10 : 50;
    if (limited) {
      double left = deadline - monotonicSeconds();
      if (left <= 0) {
        r.timedOut = WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0;
        if (r.timedOut) {
          if (!job.valid() || !TerminateJobObject(job.get(), 1)) TerminateProcess(process.get(), 1);
          WaitForSingleObject(process.get(), INFINITE);
        }
        break;
      }
      waitMs = std::min<DWORD>(waitMs, static_cast<DWORD>(left * 1000) + 1);
    }
    if (WaitForSingleObject(process.get(), waitMs) == WAIT_OBJECT_0) break;
  }
  // Whatever the child wrote before it ended is in the pipe already.
  if (open) drain();
  if (job.valid()) TerminateJobObject(job.get(), 1);  // anything it left behind

  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) {
    r.exitCode = -1;
    r.error = winError("wait", GetLastError());
    return r;
  }
  r.exitCode = static_cast<int>(code);
  if (code != 0) r.error = Status::error("exit status " + std::to_string(code));
  return r;
}

}  // namespace platform
