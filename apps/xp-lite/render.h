#pragma once
// recollect.html, the album page.

#include <string>

#include "group.h"
#include "status.h"

// Writes recollect.html into album.OutDir; *outPath receives its full path.
Status writeRecollectHTML(const Album& album, std::string* outPath);

std::string h(const std::string& text);
std::string escapePath(const std::string& path);
std::string photoURL(const Album& album, const Photo& photo);
std::string thumbURL(const Album& album, const Photo& photo);
