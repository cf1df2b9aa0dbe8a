#pragma once
// The pixels of a photo's pictures: its upright 168-pixel thumbnail and its
// upright view, sampled from one decode that keeps only what they read.

#include <memory>
#include <string>

#include "jpegcodec.h"
#include "status.h"

constexpr int kThumbBox = 168;
// The upright view of a photo that a browser would show turned or mirrored
// (IE8 and Windows XP's picture viewer ignore the EXIF orientation): fitted
// into this box, never enlarged. It fits the screens of XP-era PCs, and
// decodes to at most 6.5 MB where a 12-megapixel original takes 48 MB.
constexpr int kViewBox = 1280;

// Whether a photo of that EXIF orientation gets an upright view: 2 to 8.
bool needsView(int orientation);

// No image (width 0) when the picture is empty.
ThumbImage orientedThumb(const Picture& pic, int orientation, int box);

// The thumbnail of the photo file at path, exactly orientedThumb(openJPEG(path))
// but decoded row by row, keeping only the pixels the samples read (rows below
// the last one sampled may not be decoded at all).
Status thumbFromFile(const std::string& path, int orientation, int box, ThumbImage* out);

// The thumbnail and, when asked for, the upright view of one photo file from
// one decode: the rows either reads are decoded. A view that does not fit the
// memory one picture may take is left out; the thumbnail alone is still made.
// The pictures are put together only when asked for, so that a caller keeps
// no more of them at once than it needs.
class PhotoPictures {
 public:
  PhotoPictures(int orientation, bool withView);
  ~PhotoPictures();
  Status decode(const std::string& path, DecodeError* why);
  ThumbImage thumb() const;
  bool hasView() const;
  ThumbImage view() const;
  // The picture as stored.
  int storedWidth() const;
  int storedHeight() const;

 private:
  class Sink;
  std::unique_ptr<Sink> sink_;
};

// The stored picture's size from no more than its frame header (0 0 when
// there is none to read).
void storedPictureSize(const std::string& path, int* width, int* height);

// The upright size of a stored picture of that orientation.
struct PictureSize {
  int width = 0, height = 0;
};
PictureSize uprightSize(int orientation, int storedWidth, int storedHeight);
