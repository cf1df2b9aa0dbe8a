// Pixels, JPEG encoding and the bytes of one sample file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "samples.h"

namespace samplephotos {

// The marked picture, in stored orientation: upright it shows a gradient
// with a red block (220, 30, 30) over the top-left quarter (width/4 by
// height/4 of the upright picture) and a blue block (30, 60, 220) over the
// top-right quarter, so a reader that turns the picture upright can check
// which way up and which way round it is. RGB, 3 bytes per pixel.
std::vector<uint8_t> markedPicture(int storedWidth, int storedHeight, int orientation, uint32_t seed);

// A photo-like picture for benchmarks: smooth gradients, a wavy horizon and
// noise, with the same two markers.
std::vector<uint8_t> naturalPicture(int width, int height, int orientation, uint32_t seed);

// Baseline JPEG of an RGB picture. With jfif false no APP0 is written, as
// cameras that start with their EXIF block do. Returns false and sets err
// on failure.
bool encodeJpeg(const std::vector<uint8_t>& rgb, int width, int height, int quality, bool jfif,
                std::vector<uint8_t>& out, std::string& err);

// The whole file of a sample: the JPEG with its EXIF block spliced in after
// the start marker, cut where the sample's damage says.
bool sampleFileBytes(const Sample& s, bool natural, int quality, uint32_t seed, std::vector<uint8_t>& out,
                     std::string& err);

// Writes the file below outDir (folders created, an existing file replaced)
// and sets its modification time to s.mtime in the local zone.
bool writeSampleFile(const std::string& outDir, const Sample& s, const std::vector<uint8_t>& bytes,
                     std::string& err);

bool writeOtherFile(const std::string& outDir, const OtherFile& o, std::string& err);

}  // namespace samplephotos
