// The parts of the platform layer that need nothing of the system beyond the
// file types and path rules each implementation provides.

#include "platform.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <cstdint>

#include "albumnames.h"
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

// ---- Time -----------------------------------------------------------------

// The system's monotonic clock, in each system's own source.
double systemMonotonicSeconds();

namespace {
std::function<double()> gClock;
}  // namespace

double monotonicSeconds() { return gClock ? gClock() : systemMonotonicSeconds(); }

void setMonotonicClock(std::function<double()> clock) { gClock = std::move(clock); }

// ---- Faults, for tests ------------------------------------------------------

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

// ---- Absolute paths by text ------------------------------------------------

namespace {

bool windowsPaths() { return kSeparator == '\\'; }

bool isSep(char c) { return c == '/' || c == kSeparator; }

// Length of "C:" or "\\server\share" at the start of a Windows path; 0 without one.
size_t windowsVolume(const std::string& p) {
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) return 2;
  if (p.size() < 3 || !isSep(p[0]) || !isSep(p[1]) || isSep(p[2])) return 0;
  size_t server = p.find_first_of("\\/", 2);
  if (server == std::string::npos || server + 1 >= p.size() || isSep(p[server + 1])) return 0;
  size_t share = p.find_first_of("\\/", server + 1);
  return share == std::string::npos ? p.size() : share;
}

// "\\?\C:\x" and "\\.\COM1" name exactly what they say: the system does no
// clean-up on them, and neither may this code.
bool literalWindowsPath(const std::string& p) {
  return p.size() >= 4 && isSep(p[0]) && isSep(p[1]) && (p[2] == '?' || p[2] == '.') && isSep(p[3]);
}

// Drops "." and empty elements and resolves ".." where a parent is there; keeps
// the root ("/", "C:\", "\\server\share") and never climbs above it.
std::string cleanPath(const std::string& path) {
  const bool windows = windowsPaths();
  const size_t volume = windows ? windowsVolume(path) : 0;
  const bool unc = volume > 2;
  std::string root = path.substr(0, volume);
  std::replace(root.begin(), root.end(), '/', kSeparator);
  const bool absolute = unc || (volume < path.size() && isSep(path[volume]));
  if (absolute && !unc) {
    root += kSeparator;
    // "\\server" without a share: keep both leading separators.
    if (windows && volume == 0 && path.size() > 1 && isSep(path[1])) root += kSeparator;
  }
  std::vector<std::string> parts;
  size_t i = volume;
  while (i < path.size()) {
    while (i < path.size() && isSep(path[i])) ++i;
    size_t j = i;
    while (j < path.size() && !isSep(path[j])) ++j;
    std::string part = path.substr(i, j - i);
    i = j;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (absolute) continue;
    }
    parts.push_back(part);
  }
  std::string out = root;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0 || unc) out += kSeparator;
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

}  // namespace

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

std::string absolutePathFrom(const std::string& workDir, const std::string& path) {
  const bool windows = windowsPaths();
  if (windows && literalWindowsPath(path)) return path;
  if (isAbsolutePath(path)) return cleanPath(path);
  if (windows) {
    // Windows has two more kinds of relative path than a plain name. "\x" is
    // rooted on the working folder's drive.
    const size_t volume = windowsVolume(workDir);
    if (!path.empty() && isSep(path[0])) return cleanPath(workDir.substr(0, volume) + path);
    // "D:x" is relative to drive D's own current folder: the working folder
    // when that is on D. Another drive's current folder only the system knows,
    // so such a path is left for it to resolve.
    if (windowsVolume(path) == 2) {
      if (volume == 2 && toLowerAscii(workDir.substr(0, 1)) == toLowerAscii(path.substr(0, 1))) {
        return cleanPath(joinPath(workDir, path.substr(2)));
      }
      return path;
    }
  }
  return cleanPath(joinPath(workDir, path));
}

std::string absolutePath(const std::string& path) {
  if (windowsPaths() && literalWindowsPath(path)) return path;
  if (isAbsolutePath(path)) return cleanPath(path);
  std::string wd;
  if (currentDir(&wd).failed()) return path;
  std::string full = absolutePathFrom(wd, path);
  if (windowsPaths() && !isAbsolutePath(full) && windowsVolume(full) == 2) {
    const std::string driveDir = driveCurrentDir(full[0]);
    if (!driveDir.empty()) full = absolutePathFrom(driveDir, full);
  }
  return full;
}

std::string joinRelative(const std::string& root, const std::string& rel) {
  std::string p = root;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    if (end > start) p = joinPath(p, rel.substr(start, end - start));
    start = end + 1;
  }
  return p;
}

}  // namespace platform
