/*
 * Finds an ffmpeg, picks an album group and turns its photos into an MP4 by running that ffmpeg as
 * a separate process. doExportVideo fills in the fixed settings and calls exportGroupMP4, which
 * checks the program, copies the photos as numbered frames into a temporary folder, writes a
 * concat list beside them and walks through videoAttempts() until runFFmpeg succeeds. The finished
 * file is built in the temporary folder and takes its final name after its size has been checked.
 * Errors travel upwards as Status texts, and two of the constants below double as markers that
 * later steps search for, so their wording is part of the control flow.
 */
#include "video.h"

#include "filecopy.h"
#include "jpegcodec.h"
#include "platform.h"
#include "product.h"
#include "text.h"

namespace {

// The tail of ffmpeg's output that an error carries.
constexpr size_t kOutputTail = 500;

// How the errors of an ffmpeg that this Windows cannot run begin, and end.
const char kCannotRun[] = "这个 ffmpeg 无法在本系统上运行";
// exportFailureText looks for this exact sentence to decide whether the advice has been given
// already.
const char kUseAnotherFFmpeg[] = "请换用为这个 Windows 制作的 32 位（XP 可用）ffmpeg.exe";

// Four digits at least: 1 gives f0001.jpg and 10000 gives f10000.jpg. Staging and concatList both
// take names from here, so the list and the folder agree.
std::string frameName(int i) { return format("f%04d.jpg", i); }

// Removes the export's temporary folder on every way out, including the
// program being ended from outside while ffmpeg runs.
class TempFolderGuard {
 public:
  // Registers path_, not the parameter, which has been moved from by then.
  explicit TempFolderGuard(std::string path) : path_(std::move(path)) { platform::registerTempFolder(path_); }
  ~TempFolderGuard() {
    // The folder stays registered until it is gone, so an end of the program in between still
    // finds it on the record.
    platform::removeAll(path_);
    platform::unregisterTempFolder(path_);
  }
  // A copy would delete the folder while the original still uses it.
  TempFolderGuard(const TempFolderGuard&) = delete;
  TempFolderGuard& operator=(const TempFolderGuard&) = delete;

 private:
  std::string path_;
};

// v in units of 10^-prec, written with the fraction's trailing zeros dropped.
std::string withFraction(uint64_t v, int prec) {
  // With v = 1500 and prec = 3 the scale is 1000, the whole part 1 and the fraction 500, which
  // gives "1.5".
  uint64_t scale = 1;
  for (int i = 0; i < prec; ++i) scale *= 10;
  std::string out = std::to_string(v / scale);
  uint64_t frac = v % scale;
  if (frac == 0) return out;
  std::string digits = std::to_string(frac);
  // Restores the leading zeros that to_string loses: 1 at prec 9 becomes 000000001. The fraction
  // is below the scale, so it has at most prec digits and the subtraction cannot wrap.
  digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return out + "." + digits;
}

// Strictly larger replaces, so among equals the group seen first stays and the callers' walking
// order settles ties.
void keepLargest(const Group*& kept, const Group* g) {
  if (!kept || g->Photos.size() > kept->Photos.size()) kept = g;
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

}  // namespace

std::string findFFmpegIn(const std::string& programDir, const std::string& workDir) {
  for (const std::string& dir : {programDir, workDir}) {
    if (dir.empty()) continue;
    std::string candidate = platform::joinPath(dir, "ffmpeg.exe");
    platform::FileInfo info;
    // A folder called ffmpeg.exe is passed over and the search goes on.
    if (platform::statPath(candidate, &info).isOk() && !info.isDir) return candidate;
  }
  std::string found = platform::lookPath("ffmpeg.exe");
  if (!found.empty()) return found;
  return platform::lookPath("ffmpeg");
}

std::string findFFmpeg() {
  std::string exe = platform::executablePath();
  // When the program's own path or the working folder is unknown, that place is skipped and the
  // PATH is still searched.
  std::string programDir = exe.empty() ? "" : platform::dirName(exe);
  std::string workDir;
  if (platform::currentDir(&workDir).failed()) workDir.clear();
  return findFFmpegIn(programDir, workDir);
}

namespace {

// "Windows XP" for 5.1, and so on; the bare number for versions without a name.
std::string windowsName(WindowsVersion v) {
  static const struct {
    int major, minor;
    const char* name;
  } names[] = {{5, 0, "2000"}, {5, 1, "XP"},  {5, 2, "XP x64 / Server 2003"}, {6, 0, "Vista"},
               {6, 1, "7"},    {6, 2, "8"},   {6, 3, "8.1"},                  {10, 0, "10"}};
  for (const auto& n : names) {
    if (n.major == v.major && n.minor == v.minor) return std::string("Windows ") + n.name;
  }
  return format("Windows %d.%d", v.major, v.minor);
}

// The major number decides first, so 10.0 is newer than 6.3. Equal versions are not newer, which
// lets a program made for 5.1 run on 5.1.
bool newer(WindowsVersion a, WindowsVersion b) {
  return a.major != b.major ? a.major > b.major : a.minor > b.minor;
}

}  // namespace

Status checkProgramRunsOn(const std::string& path, WindowsVersion running) {
  platform::InputFile f;
  if (f.open(path).failed()) return Status::ok();
  // Enough of the file's start to classify it; the rest is not read.
  std::string head(kProgramHeadBytes, '\0');
  size_t have = 0;
  // A read may deliver less than asked for, so it repeats until the buffer is full or a read
  // returns 0 at the end of the file. Starting got at 1 lets the first pass in.
  for (size_t got = 1; got > 0 && have < head.size(); have += got) {
    if (f.read(&head[have], head.size() - have, &got).failed()) return Status::ok();
  }
  // Without this the zero filling of a short file would be judged as file content.
  head.resize(have);
  std::string why;
  switch (programKindOf(head)) {
    case ProgramKind::WindowsX86: break;
    case ProgramKind::Windows64: why = "这是 64 位程序"; break;
    case ProgramKind::WindowsOther: why = "这是其他处理器（不是 x86）的程序"; break;
    case ProgramKind::NotAProgram: why = "这不是 Windows 程序"; break;
  }
  WindowsVersion wanted;
  // The wanted version is looked at once the machine type has passed, so the message holds a
  // single reason. This reason carries the advice itself; the ones above leave it to
  // exportFailureText.
  if (why.empty() && programSubsystemOf(head, &wanted) && newer(wanted, running)) {
    why = "它需要 " + windowsName(wanted) + " 或更新的系统，本机是 " + windowsName(running) + "。" +
          kUseAnotherFFmpeg;
  }
  if (why.empty()) return Status::ok();
  return Status::error(format("%s（%s）：%s", kCannotRun, path.c_str(), why.c_str()));
}

Status checkFFmpegRuns(const std::string& ffmpeg) {
#ifdef _WIN32
  // An unknown version is replaced by 99.0, which newer() ranks above the named Windows versions,
  // so none of those is refused.
  WindowsVersion running;
  // Unknown, the machine type alone is checked.
  if (!platform::windowsVersion(&running.major, &running.minor)) running = {99, 0};
  return checkProgramRunsOn(ffmpeg, running);
#else
  (void)ffmpeg;
  return Status::ok();
#endif
}

// These codes come from Windows before ffmpeg's own code runs. For others the empty result sends
// runFFmpeg on to what ffmpeg printed.
std::string loaderFailureText(uint32_t exitCode) {
  const char* why = nullptr;
  switch (exitCode) {
    case 0xC0000135: why = "它需要的 DLL 在这个 Windows 上没有"; break;
    case 0xC0000139: why = "它要用的 Windows 函数在这个 Windows 上没有"; break;
    case 0xC000007B: why = "它不是这个 Windows 能运行的程序"; break;
    default: return "";
  }
  // Must begin with kCannotRun: exportGroupMP4 recognises the text by it and gives up the
  // remaining attempts.
  return std::string(kCannotRun) + "：" + why + "。" + kUseAnotherFFmpeg;
}

const Group* pickVideoGroup(const Album& album, const std::string& sel) {
  const std::string trimmed = trimSpace(sel);
  const Group* kept = nullptr;
  if (trimmed.empty() || toLowerAscii(trimmed) == "auto") {
    // Places go before festivals, so a place with 40 photos beats a festival with 40, while a
    // festival with 41 wins.
    for (const Group* g : album.LocGroups) keepLargest(kept, g);
    for (const Group* g : album.FestGroups) keepLargest(kept, g);
    // Years stand in when the album has neither places nor festivals, however large a year is
    // otherwise. Months are left out of the automatic choice.
    if (album.LocGroups.empty() && album.FestGroups.empty()) {
      for (const Group* g : album.YearGroups) keepLargest(kept, g);
    }
    return kept;
  }
  const std::string key = toLowerUnicode(trimmed);
  // Here festivals come first. The largest match is kept across the four lists, so the order
  // matters for equal sizes alone.
  for (const std::vector<Group*>* list : {&album.FestGroups, &album.LocGroups, &album.YearGroups, &album.MonthGroups}) {
    for (const Group* g : *list) {
      if (contains(toLowerUnicode(g->Title), key) || contains(toLowerUnicode(g->ID), key)) keepLargest(kept, g);
    }
  }
  return kept;
}

std::string doExportVideo(const Group& group, const std::string& outDir, const std::string& ffmpeg,
                          bool interactive) {
  videoOptions opt;
  opt.Width = 640;
  opt.Height = 480;
  opt.FPS = 25;
  opt.Seconds = 2.5;
  opt.Timeout = kVideoTimeoutNs;
  opt.FFmpeg = ffmpeg;
  // The title may hold characters such as ':' or '/', which would break the path or point into
  // another folder.
  opt.OutPath = platform::joinPath(outDir, sanitizeFileName(group.Title) + ".mp4");
  opt.Progress = [](const std::string& line) { platform::conWrite("  " + line + "\n"); };

  std::string path;
  Status s = exportGroupMP4(&group, opt, &path);
  if (s.isOk()) return path;
  platform::conWrite(exportFailureText(s.text()));
  if (interactive) {
    platform::errorBox(kProductTitle, "MP4 导出失败：\n" + s.text() + "\n\n相册页面已经生成，可以正常使用。");
  }
  return "";
}

std::string exportFailureText(const std::string& error) {
  // Keeps the advice from appearing twice when the error ends with it.
  const bool advised = contains(error, kUseAnotherFFmpeg);
  return "  MP4 导出失败：" + error + "\n" +
         (advised ? "  （相册本身不受影响）\n" : "  （相册本身不受影响；可换一个 XP 兼容的 32 位 ffmpeg 再试）\n");
}

std::string sanitizeFileName(const std::string& title) {
  std::string s = title;
  for (char& c : s) {
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        c = '_';
        break;
      default:
        break;
    }
  }
  // Trimming follows the replacement, so "  / " becomes "_", and it precedes the empty test, so a
  // title of blanks gets the default name.
  s = trimSpace(s);
  if (s.empty()) return "相册";
  // The limit counts UTF-8 bytes. "a" and thirty three-byte characters make 91 bytes; byte 80 lies
  // inside the character that starts at 79, so the cut moves back to 79 and 26 characters remain.
  if (s.size() > 80) {
    // A character the cut would split is dropped whole.
    size_t cut = 80;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
  }
  return s;
}

const std::vector<videoAttempt>& videoAttempts() {
  // Each attempt asks less of ffmpeg than the one before: the second gives up the colour range
  // conversion, the third also libx264 and the sound track.
  static const std::vector<videoAttempt> attempts = {
      {"libx264", true, true, "640x480 / h264 baseline + AAC"},
      {"libx264", true, false, "640x480 / h264 baseline + AAC（兼容色域）"},
      {"mpeg4", false, false, "640x480 / mpeg4（兼容模式）"},
  };
  return attempts;
}

std::string concatList(int n, double seconds, int fps) {
  std::string list;
  for (int i = 1; i <= n; ++i) {
    list += "file '" + frameName(i) + "'\n";
    list += format("duration %.3f\n", seconds);
  }
  // Without frames there is no last one to repeat.
  if (n <= 0) return list;
  // ffmpeg's constant-rate output holds the final picture for as many frames as
  // the median of the last three gaps between pictures: after photos of 2.5 s
  // the last one would stay another 2.5 s. Two one-frame entries before the
  // closing repeat make those gaps one frame long.
  const std::string last = "file '" + frameName(n) + "'\n";
  // At 25 frames per second this is 0.040. The guard avoids a division by zero and uses the same
  // rate exportGroupMP4 falls back to.
  const std::string oneFrame = format("duration %.3f\n", 1.0 / (fps > 0 ? fps : 25));
  list += last + oneFrame + last + oneFrame + last;
  return list;
}

// A photo whose data is damaged or missing would not just be missing from the
// video: ffmpeg drops its frame, and the photo before it then shows for a
// single frame. Such photos are left out. A photo that the thumbnail decoder
// refuses for its kind or size alone (a lossless or 12-bit JPEG, a picture
// beyond that decoder's memory budget) is ffmpeg's to read, like any other
// staged copy. A photo with a thumbnail was decoded in this run already. A
// file that cannot be found counts as decodable here, so that copying it
// reports why.
static bool decodable(const Photo& photo) {
  if (!photo.Thumb.empty()) return true;
  platform::FileInfo info;
  if (platform::statPath(photo.AbsPath, &info).failed()) return true;
  return checkJPEG(photo.AbsPath) != DecodeError::Damaged;
}

Status exportGroupMP4(const Group* group, const videoOptions& options, std::string* outPath) {
  if (!group || group->Photos.empty()) return Status::error("这个分组没有照片");
  if (options.FFmpeg.empty()) return Status::error("没有找到 ffmpeg.exe");
  if (options.OutPath.empty()) return Status::error("保存 MP4 失败：没有指定输出文件");
  // Before the temporary folder is made, so a program that cannot start costs no copying.
  Status s = checkFFmpegRuns(options.FFmpeg);
  if (s.failed()) return s;

  // The fallbacks go into a copy and leave the caller's options as they were.
  videoOptions opt = options;
  // Calling an empty std::function throws, so a silent one takes its place.
  if (!opt.Progress) opt.Progress = [](const std::string&) {};
  if (opt.FPS <= 0) opt.FPS = 25;
  if (opt.Seconds <= 0) opt.Seconds = 2.5;
  // One bad side resets both: 800x0 becomes 640x480, not 800x480.
  if (opt.Width < 1 || opt.Height < 1) {
    opt.Width = 640;
    opt.Height = 480;
  }

  std::string tmp;
  s = platform::makeTempDir("orlavo-mp4-", &tmp);
  if (s.failed()) return s;
  // From here on each return removes the folder. The guard comes after the success check because
  // before it there is nothing to remove.
  TempFolderGuard guard(tmp);

  opt.Progress(format("准备素材：%d 张照片…", static_cast<int>(group->Photos.size())));
  int n = 0;
  for (const Photo* p : group->Photos) {
    if (!decodable(*p)) {
      opt.Progress("跳过无法解码的照片：" + p->Name);
      continue;
    }
    // Counts staged photos, not visited ones, so the frame numbers have no gaps. With the second
    // of three photos skipped, the third becomes f0002.jpg, as concatList(2, ...) expects.
    ++n;
    s = copyFile(p->AbsPath, platform::joinPath(tmp, frameName(n)));
    if (s.failed()) return Status::error(format("复制照片失败（%s）：%s", p->Name.c_str(), s.text().c_str()));
  }
  if (n == 0) return Status::error("这个分组的照片都无法解码");
  s = platform::writeFile(platform::joinPath(tmp, "list.txt"), concatList(n, opt.Seconds, opt.FPS));
  if (s.failed()) return s;

  const std::string out = platform::joinPath(tmp, "out.mp4");
  const std::vector<videoAttempt>& attempts = videoAttempts();
  Status last;
  bool encoded = false;
  for (size_t k = 0; k < attempts.size(); ++k) {
    opt.Progress(format("开始编码（%s），请稍候…", attempts[k].label.c_str()));
    // ffmpeg runs inside tmp, since the arguments name list.txt and out.mp4 without a folder.
    last = runFFmpeg(opt.FFmpeg, tmp, buildFFmpegArgs(opt, attempts[k]), opt.Timeout);
    if (last.isOk()) {
      encoded = true;
      break;
    }
    // Windows did not start it at all: no other attempt will start either.
    if (startsWith(last.text(), kCannotRun)) return last;
    if (k + 1 < attempts.size()) opt.Progress("这一方案不可用，切换下一种…");
    // A partial file left here could pass the size check below if a later attempt succeeded
    // without writing one.
    platform::removeFile(out);
  }
  if (!encoded) return Status::error("ffmpeg 导出失败：" + last.text());

  platform::FileInfo info;
  // A successful exit does not prove that a video was written, so existence and size are checked
  // as well.
  if (platform::statPath(out, &info).failed() || info.isDir || info.size == 0) {
    return Status::error("ffmpeg 没有产出有效视频文件");
  }

  s = platform::makeDirs(platform::dirName(opt.OutPath));
  if (s.failed()) return s;
  // Clears the way for the new video; it happens after encoding, so a failed encoding leaves an
  // earlier video in place.
  platform::removeFile(opt.OutPath);
  Status moved = platform::renamePath(out, opt.OutPath);
  // A rename cannot cross file systems, so a copy is tried next. If that fails too, the error
  // tells the rename's reason.
  if (moved.failed() && copyFile(out, opt.OutPath).failed()) {
    platform::removeFile(opt.OutPath);  // no half-written video under the final name
    return Status::error("保存 MP4 失败：" + moved.text());
  }

  opt.Progress(format("MP4 已导出：%s（%.1f MB，%d 张照片）", platform::baseName(opt.OutPath).c_str(),
                      static_cast<double>(info.size) / (1024.0 * 1024.0), n));
  *outPath = opt.OutPath;
  return Status::ok();
}

// Order matters to ffmpeg: options apply to the input or output that follows them. Each element is
// one argument, so the brackets in the filter need no quoting.
std::vector<std::string> buildFFmpegArgs(const videoOptions& opt, const videoAttempt& attempt) {
  // Shrinks or enlarges to fit the frame, then pads around the centre: 800x400 becomes 640x320 in
  // 640x480, with bars of (480-320)/2 = 80 rows.
  std::string scale = format("scale=%d:%d:force_original_aspect_ratio=decrease", opt.Width, opt.Height);
  if (attempt.rangeConvert) scale += ":in_range=full:out_range=limited";
  const std::string filter =
      format("%s,pad=%d:%d:(ow-iw)/2:(oh-ih)/2,setsar=1,format=yuv420p", scale.c_str(), opt.Width, opt.Height);

  std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error", "-f",
                                   "concat", "-safe", "0", "-i", "list.txt"};
  // A silent second input. It has no end of its own, so -shortest below stops the output with the
  // pictures.
  if (attempt.audio) args.insert(args.end(), {"-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo"});
  args.insert(args.end(), {"-vf", filter, "-r", std::to_string(opt.FPS)});
  if (attempt.vcodec == "libx264") {
    args.insert(args.end(), {"-c:v", "libx264", "-profile:v", "baseline", "-level", "3.0", "-preset", "veryfast",
                             "-crf", "24", "-pix_fmt", "yuv420p"});
  } else {
    args.insert(args.end(), {"-c:v", "mpeg4", "-q:v", "4", "-pix_fmt", "yuv420p"});
  }
  if (attempt.audio) {
    args.insert(args.end(), {"-c:a", "aac", "-b:a", "96k", "-shortest"});
  } else {
    args.push_back("-an");
  }
  if (attempt.rangeConvert) args.insert(args.end(), {"-color_range", "tv"});
  args.insert(args.end(), {"-movflags", "+faststart", "out.mp4"});
  return args;
}

std::string formatDuration(int64_t ns) {
  if (ns == 0) return "0s";
  const bool negative = ns < 0;
  // Negating as unsigned also works for the smallest int64_t, whose positive counterpart does not
  // fit the signed type.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1000000000ULL) {
    if (u < 1000) {
      out = std::to_string(u) + "ns";
    } else if (u < 1000000) {
      out = withFraction(u, 3) + "µs";
    } else {
      out = withFraction(u, 6) + "ms";
    }
  } else {
    // 7384500000000 leaves 4.5 s and 123 minutes; 123 % 60 = 3 and 123 / 60 = 2, giving
    // "2h3m4.5s".
    out = withFraction(u % 60000000000ULL, 9) + "s";
    uint64_t minutes = u / 60000000000ULL;
    if (minutes > 0) {
      out = std::to_string(minutes % 60) + "m" + out;
      if (minutes / 60 > 0) out = std::to_string(minutes / 60) + "h" + out;
    }
  }
  return negative ? "-" + out : out;
}

Status runFFmpeg(const std::string& ffmpeg, const std::string& workDir, const std::vector<std::string>& args,
                 int64_t timeoutNs) {
  if (timeoutNs <= 0) timeoutNs = kVideoTimeoutNs;
  platform::ProcessResult r = platform::runProcess(ffmpeg, args, workDir, static_cast<double>(timeoutNs) / 1e9);
  // Tested first, because a process stopped by the limit has also started and carries an error.
  if (r.timedOut) return Status::error("导出超时（" + formatDuration(timeoutNs) + "），已中止");
  if (r.started && r.error.isOk()) return Status::ok();
  // The exit code has a meaning only for a started process. The cast turns a signed -1073741515
  // into 0xC0000135, the form loaderFailureText compares.
  const std::string loader = r.started ? loaderFailureText(static_cast<uint32_t>(r.exitCode)) : "";
  if (!loader.empty()) return Status::error(loader);

  std::string text = trimSpace(r.output);
  if (text.empty()) return r.error;
  // With 510 bytes of three-byte characters the tail would begin at byte 10, inside a character,
  // so it moves to 12 and keeps 498 bytes.
  if (text.size() > kOutputTail) {
    // Start the tail on a whole character.
    size_t from = text.size() - kOutputTail;
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    text.erase(0, from);
  }
  return Status::error(r.error.text() + "：" + text);
}
