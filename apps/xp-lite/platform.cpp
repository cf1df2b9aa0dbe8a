// The parts of the platform layer that need nothing of the system beyond the
// file types and path rules each implementation provides.

#include "platform.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <cstdint>

#include "albumnames.h"
#include "paths.h"
#include "platform_system.h"
#include "text.h"

namespace platform {

Status readFile(const std::string& path, std::string* out) { return readFileUpTo(path, INT64_MAX, out); }

Status readFileUpTo(const std::string& path, int64_t maxBytes, std::string* out) {
  InputFile f;
  Status s = f.open(path);
  if (s.failed()) return s;
  out->clear();
  char buf[65536];
  for (;;) {
    size_t got = 0;
    s = f.read(buf, sizeof buf, &got);
    if (s.failed()) return s;
    if (got == 0) return Status::ok();
    if (static_cast<int64_t>(out->size() + got) > maxBytes) {
      out->clear();
      return Status::error("read " + path + ": larger than " + std::to_string(maxBytes) + " bytes");
    }
    out->append(buf, got);
  }
}

Status writeFile(const std::string& path, const std::string& data) {
  OutputFile f;
  Status s = f.create(path);
  if (s.failed()) return s;
  s = f.write(data.data(), data.size());
  Status c = f.close();
  return s.failed() ? s : c;
}

// What follows is the same on every system; only the calls of
// platform_system.h differ.

Status replaceFile(const std::string& path, const std::string& data, bool durable) {
  static std::atomic<uint32_t> counter{0};
  Status s = pathUsable("open", path);
  if (s.failed()) return s;
  const std::string dir = dirName(path);
  // Named so that a left-over one (after a power cut) is recognisably this
  // program's.
  std::string tmp;
  intptr_t handle = -1;
  for (int attempt = 0; attempt < 100 && handle == -1; ++attempt) {
    tmp = joinPath(dir, temporaryName(baseName(path), processId(), counter.fetch_add(1) + 1));
    if (attempt == 0) {
      Status hook = fileOpHook(FileOp::Create, tmp);
      if (hook.failed()) return hook;
    }
    // A new file: nothing planted under that name (a link) is ever written through.
    bool taken = false;
    s = createNewFile(tmp, &handle, &taken);
    if (s.failed() && !taken) return s;
  }
  if (handle == -1) return s;

  s = fileOpHook(FileOp::Write, tmp);
  if (s.isOk()) s = writeAll(handle, data.data(), data.size(), "write " + path);
  // When durable, on disk before the rename, so that a crash leaves the old
  // file or the whole new one, never an empty one under the final name.
  if (s.isOk() && durable) s = fileOpHook(FileOp::Flush, tmp);
  if (s.isOk() && durable) s = flushHandle(handle, path);
  Status closed = closeHandle(handle, path);
  if (s.isOk()) s = closed;
  if (s.isOk()) s = fileOpHook(FileOp::Rename, tmp);
  if (s.isOk()) s = renameOver(tmp, path, durable);
  if (s.failed()) {
    removeQuietly(tmp);
    return s;
  }
  if (durable) syncFolder(dir);
  return Status::ok();
}

namespace {

Status makeDirsNow(const std::string& path) {
  bool isDir = false;
  Status s = folderThere(path, &isDir);
  if (s.failed() || isDir) return s;
  // Up to the first folder there; "." (and on Windows "D:.") is the working
  // folder, which is.
  const std::string parent = dirName(path);
  const bool workingFolder = paths::kNative == paths::Style::Windows ? baseName(parent) == "." : parent == ".";
  if (!parent.empty() && parent != path && !workingFolder && parent.size() < path.size()) {
    s = makeDirsNow(parent);
    if (s.failed()) return s;
  }
  return makeOneDir(path);
}

}  // namespace

Status makeDirs(const std::string& path) {
  if (path.empty()) return Status::error("mkdir: empty path");
  Status hook = fileOpHook(FileOp::Create, path);
  if (hook.failed()) return hook;
  return makeDirsNow(path);
}

Status removeAll(const std::string& path) {
  Status hook = fileOpHook(FileOp::Remove, path);
  return hook.failed() ? hook : removeTree(path);
}

std::string lookPath(const std::string& name) {
  if (name.empty()) return "";
  if (!paths::isBareName(name, paths::kNative)) return programFile(name);
  for (const std::string& dir : searchFolders()) {
    std::string found = programFile(joinPath(dir, name));
    if (!found.empty()) return found;
  }
  return "";
}

Status programPath(const std::string& program, const std::string& workDir, std::string* path) {
  *path = program;
  if (paths::isBareName(program, paths::kNative)) {
    *path = lookPath(program);
    if (path->empty()) {
      const char* list = paths::kNative == paths::Style::Windows ? "%PATH%" : "$PATH";
      return Status::error("exec: \"" + program + "\": executable file not found in " + list);
    }
  }
  // A relative program path names a file as seen from the caller's folder, not
  // from the child's working folder.
  if (!isAbsolutePath(*path) && !workDir.empty()) {
    std::string cwd;
    if (currentDir(&cwd).isOk()) *path = joinPath(cwd, *path);
  }
  return Status::ok();
}

// The system's monotonic clock, in each system's own source.
double systemMonotonicSeconds();

namespace {
std::function<double()> gClock;
}  // namespace

double monotonicSeconds() { return gClock ? gClock() : systemMonotonicSeconds(); }

void setMonotonicClock(std::function<double()> clock) { gClock = std::move(clock); }

// Ends the process at once, as SIGKILL or TerminateProcess would: nothing of
// the program runs any more. In each system's own source.
[[noreturn]] void endProcessNow();
// Ends the process as Ctrl+C does, through the program's own handling of it.
[[noreturn]] void interruptProcessNow();

// Sleeps, in each system's own source.
void sleepSeconds(double seconds);

namespace {
FaultPlan gPlan;
bool gInstantWaits = false;
std::vector<std::string> gHeldPaths;
std::function<void(double)> gWaitHook;
std::atomic<int64_t> gMatching{0};
std::function<void(FileOp, const std::string&)> gObserver;
}  // namespace

const char* fileOpName(FileOp op) {
  switch (op) {
    case FileOp::Create: return "create";
    case FileOp::Write: return "write";
    case FileOp::Flush: return "flush";
    case FileOp::Rename: return "rename";
    case FileOp::Link: return "link";
    case FileOp::Remove: return "remove";
  }
  return "";
}

void setFaultPlan(const FaultPlan& plan) {
  gPlan = plan;
  gMatching.store(0);
  gHeldPaths.clear();
}

void faultPlanFromEnvironment() {
  const char* text = std::getenv("ORLAVO_FAULT");
  if (!text || !*text) return;
  std::vector<std::string> parts;
  std::string all = text;
  size_t start = 0;
  for (;;) {
    size_t colon = all.find(':', start);
    // The path part is the rest, colons and all (a Windows drive).
    if (colon == std::string::npos || parts.size() == 3) {
      parts.push_back(all.substr(start));
      break;
    }
    parts.push_back(all.substr(start, colon - start));
    start = colon + 1;
  }
  FaultPlan plan;
  if (parts[0] == "fail") plan.mode = FaultPlan::Fail;
  if (parts[0] == "end") plan.mode = FaultPlan::End;
  if (parts[0] == "cut") plan.mode = FaultPlan::Cut;
  if (parts[0] == "interrupt") plan.mode = FaultPlan::Interrupt;
  if (parts[0] == "hold") plan.mode = FaultPlan::Hold;
  if (plan.mode == FaultPlan::None || parts.size() < 2) return;
  plan.at = std::atoll(parts[1].c_str());
  if (parts.size() > 2) plan.kind = parts[2];
  if (parts.size() > 3) plan.pathPart = parts[3];
  setFaultPlan(plan);
  gInstantWaits = true;
}

void waitSeconds(double seconds) {
  if (gWaitHook) {
    gWaitHook(seconds);
  } else if (!gInstantWaits && gPlan.mode == FaultPlan::None) {
    sleepSeconds(seconds);
  }
}

void setWaitHook(std::function<void(double)> hook) { gWaitHook = std::move(hook); }

void setFileOpObserver(std::function<void(FileOp, const std::string&)> observer) { gObserver = std::move(observer); }

namespace {
std::function<void(const std::string&)> gOpenObserver;
}  // namespace

void setOpenObserver(std::function<void(const std::string&)> observer) { gOpenObserver = std::move(observer); }

void noteOpen(const std::string& path) {
  if (gOpenObserver) gOpenObserver(path);
}

namespace {
std::atomic<int64_t> gRealFlushes{0}, gRealRenames{0};
}  // namespace

void countRealCall(FileOp op) {
  if (op == FileOp::Flush) gRealFlushes.fetch_add(1);
  if (op == FileOp::Rename) gRealRenames.fetch_add(1);
}

int64_t realCallCount(FileOp op) {
  return op == FileOp::Flush ? gRealFlushes.load() : op == FileOp::Rename ? gRealRenames.load() : 0;
}

Status fileOpHook(FileOp op, const std::string& path) {
  if (gObserver) gObserver(op, path);
  if (gPlan.mode == FaultPlan::None) return Status::ok();
  if (!gPlan.kind.empty() && gPlan.kind != fileOpName(op)) return Status::ok();
  if (!gPlan.pathPart.empty() && path.find(gPlan.pathPart) == std::string::npos) return Status::ok();
  const Status fault = Status::error(std::string(fileOpName(op)) + " " + path + ": injected fault");
  if (gPlan.mode == FaultPlan::Hold && std::find(gHeldPaths.begin(), gHeldPaths.end(), path) != gHeldPaths.end()) {
    return fault;
  }
  const int64_t n = gMatching.fetch_add(1) + 1;
  const bool second = (gPlan.mode == FaultPlan::Fail || gPlan.mode == FaultPlan::Hold) && gPlan.thenAt > gPlan.at &&
                      n == gPlan.thenAt;
  const bool hit = n == gPlan.at || (gPlan.mode == FaultPlan::Cut && n > gPlan.at) || second;
  if (!hit) return Status::ok();
  if (gPlan.mode == FaultPlan::Hold) {
    gHeldPaths.push_back(path);
    return fault;
  }
  if (gPlan.mode == FaultPlan::End) endProcessNow();
  if (gPlan.mode == FaultPlan::Interrupt) interruptProcessNow();
  return fault;
}

const char* const kLockFileName = ::kLockFileName;

FolderLock::~FolderLock() { release(); }

FolderLock& FolderLock::operator=(FolderLock&& o) noexcept {
  if (this != &o) {
    release();
    handle_ = o.handle_;
    o.handle_ = -1;
  }
  return *this;
}

// A constant, so that it is set before any code runs.
const char kSeparator = paths::kNative == paths::Style::Windows ? '\\' : '/';

bool isAbsolutePath(const std::string& path) { return paths::isAbsolute(path, paths::kNative); }
std::string joinPath(const std::string& a, const std::string& b) { return paths::join(a, b, paths::kNative); }
std::string joinRelative(const std::string& root, const std::string& rel) {
  return paths::joinRelative(root, rel, paths::kNative);
}
std::string baseName(const std::string& path) { return paths::baseName(path, paths::kNative); }
std::string dirName(const std::string& path) { return paths::dirName(path, paths::kNative); }

std::string absolutePathFrom(const std::string& workDir, const std::string& path) {
  return paths::absoluteFrom(workDir, path, paths::kNative);
}

std::string absolutePath(const std::string& path) {
  const bool windows = paths::kNative == paths::Style::Windows;
  if (windows && paths::isLiteralWindowsPath(path)) return path;
  if (isAbsolutePath(path)) return paths::clean(path, paths::kNative);
  std::string wd;
  if (currentDir(&wd).failed()) return path;
  std::string full = absolutePathFrom(wd, path);
  if (windows && !isAbsolutePath(full) && paths::volumeLength(full) == 2) {
    const std::string driveDir = driveCurrentDir(full[0]);
    if (!driveDir.empty()) full = absolutePathFrom(driveDir, full);
  }
  return full;
}

}  // namespace platform
