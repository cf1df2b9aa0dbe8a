#pragma once
// The product's name and version, as the console, the dialogs, the page and
// the index show them.

#include <string>

inline constexpr char kProductTitle[] = "Orlavo XP 精简版";
inline constexpr char kProductVersion[] = "1.0.0";

// "Orlavo XP 精简版 1.0.0"
inline std::string productLine() { return std::string(kProductTitle) + " " + kProductVersion; }

// The product line with the toolchain and the build target in parentheses: the
// second line of -version (without its line feed) and index.json's generator.
inline std::string versionDetail() {
  return productLine() + " (" + ORLAVO_TOOLCHAIN + " / " + ORLAVO_TARGET_NAME + ")";
}
