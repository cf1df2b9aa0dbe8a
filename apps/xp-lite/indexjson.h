#pragma once
// index.json, the album's interchange index.

#include <string>

#include "group.h"
#include "status.h"

// Writes index.json into album.OutDir; *outPath receives its full path.
Status writeIndexJSON(const Album& album, const std::string& htmlPath, std::string* outPath);
