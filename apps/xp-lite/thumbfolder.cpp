#include "thumbfolder.h"

#include "platform.h"

// The pictures are written into the album's thumbs folder itself, which has
// to be a folder (or missing), and so has each folder of a key's first
// digit. A file of the user's under one of those names stays; a link under
// them is never written through (makeShard replaces it when a picture goes
// there).
Status prepareThumbFolder(const std::string& thumbDir) {
  platform::FileInfo info;
  if (platform::linkStatus(thumbDir, &info).failed() || info.isLink) return Status::ok();
  if (!info.isDir) return platform::makeDirs(thumbDir);  // fails, in the system's words
  static const char kDigits[] = "0123456789abcdef";
  for (const char* d = kDigits; *d; ++d) {
    const std::string shard = platform::joinPath(thumbDir, std::string(1, *d));
    if (platform::linkStatus(shard, &info).isOk() && !info.isLink && !info.isDir) return platform::makeDirs(shard);
  }
  return Status::ok();
}

Status writePictureFile(const std::string& path, const std::string& bytes) {
  return platform::replaceFile(path, bytes, false);
}

namespace {

// A link in place of the folder goes itself, never through it.
Status realFolder(const std::string& path) {
  platform::FileInfo info;
  if (platform::linkStatus(path, &info).isOk()) {
    if (info.isDir && !info.isLink) return Status::ok();
    if (!info.isLink) return platform::makeDirs(path);  // a file of the user's: fails, in the system's words
    platform::removeAll(path);  // the link itself (on Windows a junction too)
  }
  bool existed = false;
  Status st = platform::makeNewDir(path, &existed);
  if (!existed) return st;
  if (platform::linkStatus(path, &info).isOk() && info.isDir && !info.isLink) return Status::ok();
  return Status::error(path + ": 不是文件夹");
}

}  // namespace

Status makeShard(const std::string& path) {
  Status st = realFolder(platform::dirName(path));
  return st.isOk() ? realFolder(path) : st;
}
