// samplealbum ALBUM_DIR: writes an album page (recollect.html, its
// thumbnails and its photo pages) to ALBUM_DIR, and its photos to "样例 照片 #%" beside it. Three
// years, two places (one with markup in its name), festivals, file names with
// blanks, #, %, &, quotes, markup and Chinese, and every fourth photo without
// a thumbnail, so that the page shows the photo itself, and a file that is no
// picture. The browser tests run
// on it as on an album the program made.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "albumnames.h"
#include "datetime.h"
#include "festivals.h"
#include "group.h"
#include "jpegcodec.h"
#include "photopage.h"
#include "platform.h"
#include "render.h"
#include "text.h"

namespace {

struct SampleAlbum {
  std::string root;
  PhotoList photos;

  Photo* add(const std::string& rel, int y, int mo, int d, int h, int mi, int w, int hgt) {
    auto p = std::make_unique<Photo>();
    p->Index = static_cast<int>(photos.size()) + 1;
    p->RelPath = rel;
    p->Name = platform::baseName(rel);
    p->AbsPath = platform::joinRelative(root, rel);
    makeLocal(y, mo, d, h, mi, 0, &p->TakenAt);
    p->TakenSource = "exif";
    p->Camera = "未知机型";
    p->Width = w;
    p->Height = hgt;
    photos.push_back(std::move(p));
    return photos.back().get();
  }
};

void place(Photo* p, const char* name, const char* key, double lat, double lon) {
  p->HasGPS = true;
  p->Latitude = lat;
  p->Longitude = lon;
  p->Location = name;
  p->LocationKey = key;
}

// A plain picture of w x h in one of a few colour ramps, as JPEG.
Status pictureBytes(int w, int h, int seed, std::string* jpeg) {
  ThumbImage img;
  img.width = w;
  img.height = h;
  img.rgba.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &img.rgba[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
      px[0] = static_cast<uint8_t>(40 * seed + x);
      px[1] = static_cast<uint8_t>(y);
      px[2] = static_cast<uint8_t>(255 - 30 * seed);
      px[3] = 255;
    }
  }
  return encodeThumb(img, jpeg);
}

Status writePicture(const std::string& path, int w, int h, int seed) {
  Status st = platform::makeDirs(platform::dirName(path));
  std::string jpeg;
  if (st.isOk()) st = pictureBytes(w, h, seed, &jpeg);
  if (st.isOk()) st = platform::writeFile(path, jpeg);
  return st;
}

Status writeSampleAlbum(const std::string& outDir) {
  SampleAlbum a;
  a.root = platform::joinPath(platform::dirName(outDir), "样例 照片 #%");
  Photo* p = a.add("2023/国庆 出游/a b#1%.jpg", 2023, 10, 2, 9, 30, 320, 240);
  place(p, "北京", "c2", 39.9042, 116.4074);
  p->Camera = "Canon EOS 5D";
  p = a.add("2023/国庆 出游/tall.jpg", 2023, 10, 3, 16, 0, 240, 320);
  place(p, "北京", "c2", 39.91, 116.40);
  for (int i = 0; i < 7; ++i) a.add(format("2023/三月/IMG_%02d.jpg", i), 2023, 3, 1 + i, 10, i, 320, 240);
  p = a.add("2024/春节/团圆 & \"饺子\".jpg", 2024, 2, 10, 19, 0, 320, 240);
  place(p, "上海 <外滩> & \"老\" '街'", "c1", 31.2304, 121.4737);
  a.add("2024/春节/<b>bold</b>.jpg", 2024, 2, 11, 8, 15, 320, 240);
  p = a.add("2019/旧照片/scan 100%.jpg", 2019, 7, 1, 12, 0, 320, 240);
  p->TakenSource = "dirname";
  Photo* fake = a.add("2019/旧照片/fake 假 #1.jpg", 2019, 7, 2, 8, 0, 0, 0);
  fake->TakenSource = "mtime";
  fake->NoPicture = true;

  Status st = platform::makeDirs(platform::joinPath(outDir, "thumbs"));
  if (st.failed()) return st;
  int seed = 0;
  for (auto& photo : a.photos) {
    if (photo->NoPicture) {
      st = platform::writeFile(photo->AbsPath, "not a picture");
      if (st.failed()) return st;
      continue;
    }
    st = writePicture(photo->AbsPath, photo->Width, photo->Height, seed % 6);
    if (st.failed()) return st;
    if (seed % 4 != 3) {
      photo->Thumb = format("thumbs/thumb_%04d.jpg", photo->Index);
      photo->ThumbWidth = photo->Width > photo->Height ? 168 : 126;
      photo->ThumbHeight = photo->Width > photo->Height ? 126 : 168;
      st = writePicture(platform::joinPath(outDir, photo->Thumb), photo->ThumbWidth, photo->ThumbHeight, seed % 6);
      if (st.failed()) return st;
    }
    ++seed;
  }
  buildFestivalTable();
  std::vector<Photo*> list;
  for (auto& photo : a.photos) list.push_back(photo.get());
  std::unique_ptr<Album> album = buildAlbum(a.root, outDir, list);
  // As a run writes it: the page first, then its photo pages.
  const std::string path = platform::joinPath(outDir, kPageName);
  st = platform::writeFile(path, recollectHTMLText(*album, formatMinute(nowLocal())));
  if (st.isOk()) {
    st = renderPhotoPages(*album, true, [&](const PageFile& page) {
      const std::string file = platform::joinRelative(outDir, page.path);
      Status made = platform::makeDirs(platform::dirName(file));
      return made.isOk() ? platform::writeFile(file, page.bytes) : made;
    });
  }
  if (st.isOk()) std::printf("wrote %s and its photo pages\n", path.c_str());
  return st;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: samplealbum ALBUM_DIR\n");
    return 2;
  }
  const Status st = writeSampleAlbum(argv[1]);
  if (st.failed()) {
    std::fprintf(stderr, "samplealbum: %s\n", st.text().c_str());
    return 1;
  }
  return 0;
}
