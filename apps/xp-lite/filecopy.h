#pragma once
// A copy of one file's bytes, for what cannot be moved or linked: the
// photos an export stages for ffmpeg, a video that cannot be renamed into
// place.

#include <string>

#include "status.h"

// Copies the bytes of from into to, which is created or truncated, 64 KiB
// at a time (never the whole file in memory). The first error of the open,
// a read, a write or the close is returned unchanged; after one, a partial
// destination may stay.
Status copyFile(const std::string& from, const std::string& to);
