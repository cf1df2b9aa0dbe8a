// Writes the source of the table of characters that code page 936 writes in
// two bytes (apps/xp-lite/codepage936.cpp) to standard output, from glibc's
// converter:
//   build/tools/cp936table/cp936table > apps/xp-lite/codepage936.cpp
// The table is committed: the Windows program cannot ask glibc, and its own
// converter would answer for the code page of the machine, not of the console.

#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Range {
  uint32_t first, last;
};

// Windows gives the user-defined areas of GBK to the private use characters
// U+E000-U+E864; glibc's converter leaves them out.
constexpr Range kUserDefined = {0xE000, 0xE864};

// Bytes that cp takes in code page 936; 0 when it has none there.
int bytesIn936(iconv_t cd, uint32_t cp) {
  char in[4];
  for (int k = 0; k < 4; ++k) in[k] = static_cast<char>(cp >> (8 * k));
  char out[8];
  char* ip = in;
  char* op = out;
  size_t inLeft = sizeof in, outLeft = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &inLeft, &op, &outLeft) == static_cast<size_t>(-1)) return 0;
  return static_cast<int>(sizeof out - outLeft);
}

}  // namespace

int main() {
  iconv_t cd = iconv_open("CP936", "UTF-32LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    perror("iconv_open CP936");
    return 1;
  }
  std::vector<Range> ranges;
  // Code page 936 has nothing beyond the Basic Multilingual Plane.
  for (uint32_t cp = 0x80; cp <= 0xFFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const bool two = bytesIn936(cd, cp) == 2 || (cp >= kUserDefined.first && cp <= kUserDefined.last);
    if (!two) continue;
    if (!ranges.empty() && ranges.back().last == cp - 1) {
      ranges.back().last = cp;
    } else {
      ranges.push_back({cp, cp});
    }
  }
  iconv_close(cd);

  printf("// Made by tools/cp936table from glibc's CP936 converter; do not edit.\n\n");
  printf("#include \"codepage936.h\"\n\n#include <cstddef>\n\n");
  printf("namespace {\n\n");
  printf("struct Range {\n  char32_t first, last;\n};\n\n");
  printf("// In ascending order, none touching the next.\n");
  printf("constexpr Range kTwoBytes[] = {\n");
  for (size_t i = 0; i < ranges.size(); ++i) {
    printf("%s{0x%04X, 0x%04X},", i % 5 == 0 ? "    " : " ", ranges[i].first, ranges[i].last);
    if (i % 5 == 4 || i + 1 == ranges.size()) printf("\n");
  }
  printf("};\n\n");
  printf("}  // namespace\n\n");
  printf("bool takesTwoBytesIn936(char32_t cp) {\n");
  printf("  size_t lo = 0, hi = sizeof kTwoBytes / sizeof kTwoBytes[0];\n");
  printf("  while (lo < hi) {\n");
  printf("    const size_t mid = lo + (hi - lo) / 2;\n");
  printf("    if (cp < kTwoBytes[mid].first) {\n");
  printf("      hi = mid;\n");
  printf("    } else if (cp > kTwoBytes[mid].last) {\n");
  printf("      lo = mid + 1;\n");
  printf("    } else {\n");
  printf("      return true;\n");
  printf("    }\n");
  printf("  }\n");
  printf("  return false;\n");
  printf("}\n");
  return 0;
}
