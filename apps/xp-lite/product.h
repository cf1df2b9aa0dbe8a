#pragma once
// The product's name and version, as the console, the dialogs, the page and
// the index show them.

#include <string>

inline constexpr char kProductTitle[] = "Orlavo XP 精简版";
inline constexpr char kProductVersion[] = "1.0.0";

// The compiler that built the program, as it names its own version (Debian's
// mingw compilers say "12-win32", after their thread model).
#define ORLAVO_STR2(x) #x
#define ORLAVO_STR(x) ORLAVO_STR2(x)
#if defined(__clang__)
#define ORLAVO_COMPILER "clang " ORLAVO_STR(__clang_major__) "." ORLAVO_STR(__clang_minor__) "." ORLAVO_STR(__clang_patchlevel__)
#elif defined(__GNUC__)
#define ORLAVO_COMPILER "gcc " __VERSION__
#else
#define ORLAVO_COMPILER "unknown compiler"
#endif
#if defined(__MINGW32__)
inline constexpr char kToolchain[] = "mingw-w64 " ORLAVO_COMPILER;
#else
inline constexpr char kToolchain[] = ORLAVO_COMPILER;
#endif

// "Orlavo XP 精简版 1.0.0"
inline std::string productLine() { return std::string(kProductTitle) + " " + kProductVersion; }

// The product line with the toolchain and the build target in parentheses: the
// second line of -version (without its line feed) and index.json's generator.
inline std::string versionDetail() {
  return productLine() + " (" + kToolchain + " / " + ORLAVO_TARGET_NAME + ")";
}
