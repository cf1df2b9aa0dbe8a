#include "run.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "albumnames.h"
#include "albumstate.h"
#include "console.h"
#include "copies.h"
#include "indexjson.h"
#include "options.h"
#include "paths.h"
#include "photopage.h"
#include "platform.h"
#include "product.h"
#include "progress.h"
#include "render.h"
#include "text.h"
#include "thumbs.h"
#include "video.h"

std::string windowsFolderPath(const std::string& path) {
  if (startsWith(path, "\\\\?\\") || startsWith(path, "\\\\.\\")) return path;
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find_first_of("\\/", start);
    const bool last = end == std::string::npos;
    const std::string element = path.substr(start, last ? std::string::npos : end - start);
    std::string kept = element;
    if (kept != "." && kept != "..") {
      while (!kept.empty() && (kept.back() == '.' || kept.back() == ' ')) kept.pop_back();
    }
    // An element of dots and blanks alone goes, with its separator.
    if (!kept.empty() || element.empty()) {
      out += kept;
      if (!last) out += path[end];
    }
    if (last) return out;
    start = end + 1;
  }
}

std::string driveColonTypoFixed(const std::string& path, bool* fixed) {
  static const char kFullWidthColon[] = "\xEF\xBC\x9A";  // U+FF1A
  const char letter = path.empty() ? 0 : path[0];
  *fixed = ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) && path.size() > 4 &&
           path.compare(1, 3, kFullWidthColon) == 0 && (path[4] == '\\' || path[4] == '/');
  return *fixed ? path.substr(0, 1) + ":" + path.substr(4) : path;
}

std::string driveColonTypoNote(const std::string& typed, const std::string& fixed) {
  return "提示：已把路径开头的全角冒号“：”当作半角冒号“:”，" + typed + " 按 " + fixed + " 处理。\n";
}

namespace {

size_t utf16Length(const std::string& path) {
  std::u16string units;
  utf16FromString(path, &units);
  return units.empty() ? 0 : units.size() - 1;
}

// The file at path as a link names it: absolute, and in the ordinary form
// ("\\?\C:\x" is "C:\x", "\\?\UNC\server\share\x" is "\\server\share\x").
std::string linkedPath(const std::string& path) {
  return paths::ordinaryWindowsPath(platform::absolutePath(path), paths::kNative);
}

// Windows opens a device for these names, whatever follows the first dot
// and whatever blanks come before it.
bool isDeviceName(const std::string& name) {
  std::string stem = toLowerAscii(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  return stem.size() == 4 && (startsWith(stem, "com") || startsWith(stem, "lpt")) && stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

size_t longestAlbumPath(const std::string& outDir, const Album& album, bool withThumbs, bool groupPages,
                        bool photoPages) {
  std::vector<std::string> names = {kPageName, kIndexName};
  // Every photo's picture and page names have one length: any photo's tell.
  const Photo* last = album.Photos.empty() ? nullptr : album.Photos.back();
  if (withThumbs && last) names.push_back(thumbRelName(last->Key));
  if (photoPages && last) {
    names.push_back(photoPageRelName(*last));
    names.push_back(slideShowRelName(*last));
  }
  if (groupPages && album.Photos.size() > static_cast<size_t>(kGroupPagesAbove)) {
    // A group's last page has the longest name of its pages.
    for (const std::vector<Group*>* list : {&album.YearGroups, &album.LocGroups, &album.FestGroups}) {
      for (const Group* g : *list) {
        const size_t n = g->Photos.size(), per = kPhotosPerGroupPage;
        const int pages = n == 0 ? 1 : static_cast<int>((n + per - 1) / per);
        names.push_back(std::string(kGroupPageFolder) + "/" + groupPageName(g->ID, pages));
      }
    }
  }
  size_t longest = 0;
  for (const std::string& name : names) longest = std::max(longest, utf16Length(platform::joinRelative(outDir, name)));
  return longest;
}

std::string longPathWarning(const std::string& outDir, const Album& album, bool withThumbs, bool groupPages,
                            bool photoPages) {
  const size_t longest = longestAlbumPath(outDir, album, withThumbs, groupPages, photoPages);
  if (longest <= kLongestOpenPath) return "";
  return format("\n[注意] 输出目录的路径太长：相册里最长的文件路径有 %d 个字符，超过了 Windows XP 能打开的 %d "
                "个字符，XP 的资源管理器和 IE8 会打不开这些文件。\n       请换一个短一些的输出目录再运行（比如 "
                "D:\\相册）。\n\n",
                static_cast<int>(longest), static_cast<int>(kLongestOpenPath));
}

XPOpenProblem xpOpenProblem(const std::string& path) {
  const std::string full = linkedPath(path);
  size_t start = 0;
  for (size_t end = full.find_first_of("\\/"); end != std::string::npos; end = full.find_first_of("\\/", start)) {
    const std::string folder = full.substr(start, end - start);
    start = end + 1;
    if (folder.empty() || folder == "." || folder == "..") continue;
    if (folder.back() == '.' || folder.back() == ' ') return XPOpenProblem::FolderName;
  }
  if (isDeviceName(full.substr(start))) return XPOpenProblem::DeviceName;
  if (utf16Length(full) > kLongestOpenPath) return XPOpenProblem::TooLong;
  return XPOpenProblem::None;
}

std::string unopenablePhotosWarning(const std::vector<Photo*>& photos, bool withThumbs) {
  const size_t kNamed = 5;
  std::string named;
  size_t count = 0;
  for (const Photo* p : photos) {
    const XPOpenProblem problem = xpOpenProblem(p->AbsPath);
    if (problem == XPOpenProblem::None || ++count > kNamed) continue;
    std::string why = "文件夹名以“.”或空格结尾";
    if (problem == XPOpenProblem::DeviceName) why = "文件名是 Windows 的设备名";
    if (problem == XPOpenProblem::TooLong) {
      why = format("路径有 %d 个字符", static_cast<int>(utf16Length(linkedPath(p->AbsPath))));
    }
    named += "         " + p->AbsPath + "（" + why + "）\n";
  }
  if (count == 0) return "";
  if (count > kNamed) named += format("         …… 另有 %d 张\n", static_cast<int>(count - kNamed));
  return format("\n[注意] 有 %d 张照片在 Windows XP 上无法从相册打开：%sXP 的资源管理器和 IE8 打不开它们的链接"
                "（文件夹名以“.”或空格结尾、文件名是 CON、AUX、COM1 这样的设备名，或路径超过 %d 个字符）。\n"
                "       例如：\n%s       请把这些文件夹或照片改个名字，或移到短一些的路径下，再运行一次。\n\n",
                static_cast<int>(count), withThumbs ? "相册里照样有它们的缩略图，但 " : "",
                static_cast<int>(kLongestOpenPath), named.c_str());
}

int fatal(const std::string& message, bool showBox) {
  platform::conWrite("\n[出错] " + message + "\n");
  if (showBox) platform::errorBox(std::string(kProductTitle) + " · 出错", message);
  return kRunFailed;
}

namespace {

void write(const std::string& text) { platform::conWrite(text); }

std::string executableDir() {
  std::string exe = platform::executablePath();
  if (exe.empty()) return "";
  return platform::dirName(exe);
}

std::string nowString() { return formatMinute(nowLocal()); }
std::string nowRFC3339() { return formatRFC3339(nowLocal()); }

int64_t fileSize(const std::string& path) {
  platform::FileInfo info;
  if (platform::statPath(path, &info).failed()) return 0;
  return info.size;
}

void printGroups(const Album& album) {
  platform::conWrite("可用的分组：\n");
  for (const std::vector<Group*>* list : {&album.YearGroups, &album.LocGroups, &album.FestGroups}) {
    for (const Group* g : *list) {
      platform::conWrite(format("  [%s] %s —— %d 张\n", g->Kind.c_str(), g->Title.c_str(),
                                static_cast<int>(g->Photos.size())));
    }
  }
}

// An album entry another program holds open (Explorer showing thumbs holds
// its Thumbs.db; a viewer holds its picture).
std::string heldText(const std::string& entry, const Status& error) {
  return "无法替换 " + entry + "：它正被其他程序打开（例如显示它的资源管理器窗口或看图软件）。请关闭显示它的窗口，然后再运行一次。（" +
         error.text() + "）";
}

#ifdef _WIN32
void fixDriveColon(std::string& path) {
  bool fixed = false;
  const std::string meant = driveColonTypoFixed(path, &fixed);
  if (fixed) write(driveColonTypoNote(path, meant));
  path = meant;
}
#endif

// Undoes COM initialisation on every way out of the run once a picker was
// shown.
struct ComUndo {
  std::function<void()> undo;
  ~ComUndo() {
    if (undo) undo();
  }
};

// What the phases of one run hand on to each other. The guards are
// members, destroyed in the reverse order: the stage, then the output
// folder's lock, then COM.
struct Run {
  Options opt;
  bool interactive = false;
  double start = 0;
  // The run's time leaves out the time the user's dialogs stood open.
  double dialogSeconds = 0;
  ComUndo com;
  std::string folder, outDir;
  // The photo folder made absolute: every photo's path is.
  std::string photoDir;
  // Held to the end of the run, the video export included: two runs into one
  // folder would each write over the other's thumbnails.
  platform::FolderLock outLock;
  KnownAlbum knownAlbum;
  LineRewriter progressLine;
  PhotoList photos;
  CopyReport copies;
  // The album's photos, as the groups hold them.
  std::vector<Photo*> refs;
  std::unique_ptr<Album> album;
  bool groupPages = false, photoPages = false;
  std::string thumbDir;
  AlbumStage stage;
  bool withThumbs = false;
  ThumbReport report;
  std::string htmlPath, mp4Path;
};

// How a phase leaves: nothing when the run goes on, else the exit code the
// run ends with (0 after a cancelled dialog, kRunFailed after fatal).
using Ended = std::optional<int>;

// The photo folder chosen in the dialogs of an interactive run.
Ended pickPhotoFolder(Run& run) {
  platform::setConsoleTitle(productLine());
  write("==============================================\n");
  write(" " + productLine() + "\n");
  write(" 老照片 → 按时间/地点/节日整理 → IE8 可看的相册\n");
  write("==============================================\n\n");

  run.com.undo = platform::coInit();
  const double asked = platform::monotonicSeconds();
  platform::PickResult pick = platform::pickFolder("请选择存放老照片的文件夹（会递归扫描所有子文件夹）");
  if (pick.error.failed()) {
    write("文件夹对话框不可用（" + pick.error.text() + "），改用文件选择…\n");
    platform::PickResult file = platform::pickPhotoFile("请选择任意一张照片（程序会处理它所在的文件夹）");
    if (file.error.failed()) return fatal("无法打开文件选择框：" + file.error.text(), true);
    if (file.cancelled) {
      write("已取消。\n");
      return 0;
    }
    run.folder = platform::dirName(file.path);
    write("已选择照片：" + file.path + "\n");
  } else if (pick.cancelled) {
    write("已取消，没有生成相册。\n");
    return 0;
  } else {
    run.folder = pick.path;
  }
  run.dialogSeconds += platform::monotonicSeconds() - asked;
  return std::nullopt;
}

// The photo folder: the one the command line names, or, when it names
// none, the one the user picks (the run is then interactive).
Ended chooseFolder(Run& run) {
  const Options& opt = run.opt;
  std::string& folder = run.folder;
  folder = trimSpace(opt.in);
  if (folder.empty() && !opt.positional.empty()) folder = trimSpace(opt.positional[0]);
  run.interactive = folder.empty();
#ifdef _WIN32
  fixDriveColon(folder);
#endif
  if (run.interactive) {
    if (const Ended end = pickPhotoFolder(run)) return end;
  }

  platform::FileInfo info;
  Status st = platform::statPath(folder, &info);
  if (st.failed()) return fatal("找不到文件夹：" + folder + "\n" + st.text(), run.interactive);
  if (!info.isDir) return fatal("不是文件夹：" + folder, run.interactive);
  write("照片文件夹：" + folder + "\n");
  // Shown and stored as typed; read from where it is, as the output folder
  // is, so that every photo's path is absolute.
  run.photoDir = platform::absolutePath(folder);
  return std::nullopt;
}

// The output folder, settled, created (or the fallback in the temporary
// folder), locked, and recovered from a changeover a cut left halfway.
Ended openOutputFolder(Run& run) {
  const bool interactive = run.interactive;
  std::string programDir = executableDir();
  if (programDir.empty()) programDir = ".";
  std::string& outDir = run.outDir;
  outDir = trimSpace(run.opt.out);
  if (outDir.empty()) outDir = platform::joinPath(programDir, "回忆相册");
#ifdef _WIN32
  fixDriveColon(outDir);
  outDir = windowsFolderPath(outDir);
#endif
  outDir = platform::absolutePath(outDir);
  Status st = platform::makeDirs(outDir);
  if (st.failed()) {
    std::string fallback = platform::joinPath(platform::tempDir(), kFallbackOutName);
    write("无法写入 " + outDir + "（" + st.text() + "），改用 " + fallback + "\n");
    Status again = platform::makeDirs(fallback);
    if (again.failed()) return fatal("无法创建输出目录：" + again.text(), interactive);
    outDir = platform::absolutePath(fallback);
  }
  // A folder that cannot hold the lock file cannot hold the album either,
  // and says so when it is written.
  bool busy = false;
  st = platform::lockFolder(outDir, &run.outLock, &busy);
  if (st.failed() && busy) {
    return fatal(std::string("另一个 ") + kProductTitle + "正在使用这个输出目录，请等它结束后再试：" + outDir,
                 interactive);
  }
  if (st.failed()) {
    // Without the lock two runs would write over each other's album.
    const std::string lockPath = platform::joinPath(outDir, platform::kLockFileName);
    platform::FileInfo lockInfo;
    if (platform::linkStatus(lockPath, &lockInfo).isOk() && (lockInfo.isDir || lockInfo.isLink)) {
      return fatal("锁文件不是普通文件，请删除或改名后再试：" + lockPath, interactive);
    }
    return fatal("无法锁定输出目录：" + st.text(), interactive);
  }
  // Before anything else: a changeover a cut left halfway is finished.
  std::string heldEntry;
  st = recoverAlbumFolder(outDir, &heldEntry);
  if (st.failed()) return fatal(heldText(heldEntry, st), interactive);
  write("输出目录：" + outDir + "\n\n");
  return std::nullopt;
}

// The photos: the folder walked, each photo read (or known from the
// album's catalogue), each copy named under the photo it copies, and every
// picture's key.
Ended loadPhotos(Run& run) {
  const std::string& folder = run.folder;
  KnownAlbum& knownAlbum = run.knownAlbum;
  // The album's catalogue, read once: a photo it knows as the folder walk
  // finds it is not opened again. Without thumbnails it tells of nothing.
  knownAlbum = run.opt.nothumbs ? KnownAlbum() : readKnownAlbum(run.outDir);
  // Before the first photo is read: a photo changed later shows in its time.
  knownAlbum.loadStart = platform::nowUnix();

  write("扫描照片…\n");
  const double scanStart = platform::monotonicSeconds();
  std::vector<ScannedFile> files;
  Status st = scanPhotoFiles(run.photoDir, &files);
  if (st.failed()) return fatal("扫描目录失败：" + st.text(), run.interactive);
  if (files.empty()) return fatal("这个文件夹里没有找到 JPG/JPEG 照片：\n" + folder, run.interactive);
  write(format("找到 %d 张 JPEG 照片（耗时 %.1f 秒）\n\n", static_cast<int>(files.size()),
               platform::monotonicSeconds() - scanStart));

  write("读取拍摄时间 / GPS / 相机型号…\n");
  const bool quiet = run.opt.quiet;
  LineRewriter& progressLine = run.progressLine;
  progressLine = LineRewriter(consoleShapeFor(platform::consoleCodePage(), platform::consoleColumns()));
  KnownPhotos known;
  if (knownAlbum.whole) known = {&knownAlbum.catalogue, knownAlbum.since, &knownAlbum.copies};
  PhotoList photos = loadPhotosKnown(run.photoDir, files, known, [&](int done, int total, const std::string& name) {
    std::string line = progressLine.next(loadProgressText(done, total, name, quiet, progressLine.shape()));
    if (!line.empty()) write(line);
  });
  files = std::vector<ScannedFile>();
  write("\n");
  // Each photo once: the copies of it elsewhere in the folder are only named.
  // The album's list vouches for the copies an earlier run compared.
  run.photos = findCopies(std::move(photos), knownAlbum.copies, &run.copies);
  // Before anything is named: the names of pictures and pages follow the keys.
  assignPictureKeys(run.photos, knownAlbum);
  return std::nullopt;
}

// The album as the photos group before their pictures are made, which only
// the statistics count: so are the names of the files the album will
// write, and what would keep XP from opening them is said before the long
// work.
void planAlbum(Run& run) {
  const std::string& outDir = run.outDir;
  // A groups folder or file of the user's takes the place of the group
  // pages, and the page then holds every group.
  std::string groupsWhy;
  run.groupPages =
      run.photos.size() <= static_cast<size_t>(kGroupPagesAbove) || groupPagesFit(outDir, &groupsWhy);
  if (!run.groupPages) write("无法创建分组页面目录，recollect.html 将完整显示每一组：" + groupsWhy + "\n");
  // The same for the photo pages: without them a click opens the picture.
  std::string photosWhy;
  run.photoPages = photoPagesFit(outDir, &photosWhy);
  if (!run.photoPages) write("无法创建照片单页目录，点缩略图将直接打开照片文件：" + photosWhy + "\n");
  run.refs.reserve(run.photos.size());
  for (const auto& p : run.photos) run.refs.push_back(p.get());
  run.album = buildAlbum(run.folder, outDir, run.refs);
  write(unopenablePhotosWarning(run.album->Photos, !run.opt.nothumbs));
  write(longPathWarning(outDir, *run.album, !run.opt.nothumbs, run.groupPages, run.photoPages));
}

// The thumbnails and views, made into a new stage beside the current album,
// which stays whole until the switch at the end. Without thumbnails the
// stage is opened for the page alone.
Ended makePictures(Run& run) {
  const std::string& outDir = run.outDir;
  const bool interactive = run.interactive;
  PhotoList& photos = run.photos;
  AlbumStage& stage = run.stage;
  KnownAlbum& knownAlbum = run.knownAlbum;
  ThumbReport& report = run.report;
  bool& withThumbs = run.withThumbs;
  const std::string& thumbDir = run.thumbDir = platform::joinPath(outDir, kThumbFolderName);
  Status st;
  if (!run.opt.nothumbs) {
    st = prepareThumbFolder(thumbDir);
    if (st.isOk()) st = stage.open(outDir, true);
    if (st.failed()) {
      write("无法创建缩略图目录，将直接引用原图：" + st.text() + "\n");
    } else {
      withThumbs = true;
      write("生成缩略图（IE8 加载更快）…\n");
      ThumbProgressPrinter printer(photos, run.opt.quiet, run.progressLine, write);
      report = makeThumbnails(photos, stage, knownAlbum, [&](int done, int total) { printer.show(done, total); });
      printer.finish();
      // A thumbnail the disk did not take is a failed run, as a full disk is:
      // the old album, which had it, stays; the stage keeps the rest.
      if (report.notWritten > 0) {
        stage.abandon();
        return fatal("写入缩略图失败：" + report.writeError, interactive);
      }
      write(thumbFailureText(report));
    }
  }
  // Megabytes for a large album, not needed past the thumbnails.
  knownAlbum = KnownAlbum();
  if (!withThumbs) {
    st = stage.open(outDir, false);
    if (st.failed()) return fatal("生成 recollect.html 失败：" + st.text(), interactive);
  }
  return std::nullopt;
}

// The album of the photos as the thumbnail phase left them, and its
// statistics on the console.
void finishAlbum(Run& run) {
  // The thumbnail phase joins re-saves to their photos (each memory once,
  // dated by its standing file): the groups are those of the joined photos.
  const PhotoList& photos = run.photos;
  std::vector<Photo*>& refs = run.refs;
  bool joinedOtherwise = photos.size() != refs.size();
  for (size_t k = 0; !joinedOtherwise && k < photos.size(); ++k) joinedOtherwise = photos[k].get() != refs[k];
  if (joinedOtherwise) {
    refs.clear();
    for (const auto& p : photos) refs.push_back(p.get());
    run.album = buildAlbum(run.folder, run.outDir, refs);
  }
  run.album->computeStats();
  write(albumSummaryText(*run.album, run.copies.copies, run.report.resaves));
}

// The page, the group pages, the photo pages and the index, staged one by
// one, then the switch to the new album. A file that cannot be staged ends
// the run; the stage keeps its thumbnails.
Ended stageAndSwitch(Run& run) {
  const Album& album = *run.album;
  AlbumStage& stage = run.stage;
  const bool groupPages = run.groupPages, photoPages = run.photoPages;
  auto notStaged = [&](const Status& staged, const std::string& failure) -> Ended {
    if (staged.isOk()) return std::nullopt;
    stage.abandon();
    return fatal(failure + staged.text(), run.interactive);
  };
  run.htmlPath = platform::joinPath(run.outDir, kPageName);
  const std::string jsonPath = platform::joinPath(run.outDir, kIndexName);
  const Status page = stage.addFileFrom(kPageName, [&](const AlbumStage::PutBytes& put) {
    return writeRecollectHTML(album, nowString(), groupPages, photoPages, put);
  });
  if (const Ended end = notStaged(page, "生成 recollect.html 失败：")) return end;
  // Each group page is staged as it is made, so that only one is held at once.
  if (groupPages) {
    const Status st = renderGroupPages(
        album, [&](const PageFile& page) { return stage.addFile(page.path, page.bytes); }, photoPages);
    if (const Ended end = notStaged(st, "生成分组页面失败：")) return end;
  }
  PhotoPagesReport photoReport;
  if (photoPages) {
    const Status st = stagePhotoPages(album, groupPages, stage, &photoReport);
    if (const Ended end = notStaged(st, "生成照片单页失败：")) return end;
  }
  // Streamed into the stage: the index of a large album is tens of megabytes.
  const Status indexed = stage.addFileFrom(kIndexName, [&](const AlbumStage::PutBytes& put) {
    return writeIndexJSON(album, kPageName, nowRFC3339(), put);
  });
  if (const Ended end = notStaged(indexed, "生成 index.json 失败：")) return end;
  // The switch: the old album stays whole if it cannot be made.
  std::string failedEntry;
  bool held = false;
  const Status st = stage.commit(&failedEntry, &held);
  if (st.failed() && held) return fatal(heldText(failedEntry, st), run.interactive);
  if (st.failed()) {
    return fatal("生成 " + std::string(failedEntry == kIndexName ? kIndexName : kPageName) + " 失败：" + st.text(),
                 run.interactive);
  }
  write(writtenFilesText(run.htmlPath, fileSize(run.htmlPath), jsonPath, fileSize(jsonPath), run.thumbDir,
                         album.Stats.WithThumb));
  return std::nullopt;
}

// The video: the group -mp4 names, or, in an interactive run, the largest
// one if the user wants it; only with an ffmpeg to make it. A failed export
// is reported and leaves the album as it is.
void offerVideo(Run& run) {
  const Album& album = *run.album;
  const std::string ffmpeg = findFFmpeg();
  const bool mp4Set = !run.opt.mp4.empty();
  if (!ffmpeg.empty() && mp4Set) {
    if (const Group* g = pickVideoGroup(album, run.opt.mp4)) {
      write("\n准备导出 MP4：" + g->Title + "（" + format("%d 张", static_cast<int>(g->Photos.size())) + "）\n");
      run.mp4Path = doExportVideo(*g, run.outDir, ffmpeg, run.interactive);
    } else {
      write("\n没有匹配 -mp4 参数的分组：" + run.opt.mp4 + "\n");
      printGroups(album);
    }
  } else if (!ffmpeg.empty() && run.interactive) {
    if (const Group* g = pickVideoGroup(album, "auto")) {
      std::string question = format(
          "检测到 ffmpeg.exe，可以把「%s」（%d 张照片）\n导出成 640x480 的回忆短片（MP4）。\n\n现在导出吗？（约 1-3 分钟）",
          g->Title.c_str(), static_cast<int>(g->Photos.size()));
      const double asked = platform::monotonicSeconds();
      const bool yes = platform::askYesNo(kProductTitle, question);
      run.dialogSeconds += platform::monotonicSeconds() - asked;
      if (yes) {
        run.mp4Path = doExportVideo(*g, run.outDir, ffmpeg, run.interactive);
      } else {
        write("已跳过 MP4 导出。\n");
      }
    }
  } else if (ffmpeg.empty() && mp4Set) {
    write("\n没有找到 ffmpeg.exe，跳过 MP4 导出。\n");
    write("  把 32 位（XP 可用）的 ffmpeg.exe 放到本程序同目录，再次运行并加 -mp4 auto 即可。\n");
  } else if (ffmpeg.empty()) {
    write("\n提示：未找到 ffmpeg.exe，未导出视频。需要 640x480 回忆短片时，\n");
    write("      把 32 位 ffmpeg.exe 放到本程序同目录即可（不加参数时会自动询问）。\n");
  }
}

// The run's time and where the album is; -open opens the page, and an
// interactive run asks whether to.
void closeRun(const Run& run) {
  const std::string& htmlPath = run.htmlPath;
  const double total = platform::monotonicSeconds() - run.start - run.dialogSeconds;
  write(finishedText(total, run.mp4Path, htmlPath));
  const std::string closing = closingText(*run.album, total, run.outDir, run.mp4Path);
  if (run.opt.open) {
    const Status st = platform::shellOpen(htmlPath);
    if (st.failed()) write("打开浏览器失败：" + st.text() + "\n");
  }
  if (run.interactive) {
    if (platform::askYesNo(std::string(kProductTitle) + " · 完成", closing + "\n\n现在打开相册页面吗？")) {
      const Status st = platform::shellOpen(htmlPath);
      if (st.failed()) {
        platform::errorBox(kProductTitle, "打开相册失败：" + st.text() + "\n请手动双击：\n" + htmlPath);
      }
    }
  }
}

// An option error, or -h: the usage text on standard error.
int refuseOptions(const ParsedOptions& parsed) {
  if (!parsed.help) platform::writeStderr(parsed.errorLine + "\n");
  platform::writeStderr(usageText());
  return kRunFailed;
}

}  // namespace

int runMain(const std::vector<std::string>& args) {
  Run run;
  run.start = platform::monotonicSeconds();
  const ParsedOptions parsed = parseOptions(args);
  if (!parsed.ok) return refuseOptions(parsed);
  if (parsed.options.version) {
    write(productLine() + "\n" + versionDetail() + "\n");
    return 0;
  }
  run.opt = parsed.options;

  if (const Ended end = chooseFolder(run)) return *end;
  if (const Ended end = openOutputFolder(run)) return *end;
  if (const Ended end = loadPhotos(run)) return *end;
  planAlbum(run);
  if (const Ended end = makePictures(run)) return *end;
  finishAlbum(run);
  if (const Ended end = stageAndSwitch(run)) return *end;
  offerVideo(run);
  closeRun(run);
  return 0;
}
