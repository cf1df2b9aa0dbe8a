/*
 * Runs made-up file headers through programKindOf and programSubsystemOf and compares the answers
 * with known ones. One table pairs headers, differing in machine, magic and flags, with the kind
 * each must yield. Both tests then feed shortened copies of a valid header, so that a bounds check
 * lost from the reader shows up as a wrong answer.
 */
#include "programfile.h"

#include <gtest/gtest.h>

#include "testkit.h"

namespace {

TEST(ProgramKind, FromThePEHeader) {
  struct Case {
    const char* what;
    std::string head;
    ProgramKind want;
  };
  std::string farOut = peHead(0x14C, 0x10B);
  farOut[0x3C] = farOut[0x3D] = farOut[0x3E] = farOut[0x3F] = '\xFF';  // NT headers beyond any 32-bit offset
  std::string notPE = peHead(0x14C, 0x10B);
  // This case tests the signature only while peHead puts the NT headers at 0x80, which makes 0x81
  // the 'E' of "PE".
  notPE[0x81] = 'X';
  const Case cases[] = {
      {"x86 program", peHead(0x14C, 0x10B), ProgramKind::WindowsX86},
      {"x86 program, console", peHead(0x14C, 0x10B, 0x0103), ProgramKind::WindowsX86},
      {"x64 program", peHead(0x8664, 0x20B), ProgramKind::Windows64},
      {"ARM64 program", peHead(0xAA64, 0x20B), ProgramKind::Windows64},
      {"Itanium program", peHead(0x200, 0x20B), ProgramKind::Windows64},
      {"32-bit ARM program", peHead(0x1C4, 0x10B), ProgramKind::WindowsOther},
      {"x86 DLL", peHead(0x14C, 0x10B, 0x2102), ProgramKind::NotAProgram},
      {"x86 object, not executable", peHead(0x14C, 0x10B, 0x0100), ProgramKind::NotAProgram},
      {"x64 machine, 32-bit header", peHead(0x8664, 0x10B), ProgramKind::NotAProgram},
      {"x86 machine, 64-bit header", peHead(0x14C, 0x20B), ProgramKind::NotAProgram},
      {"unknown header magic", peHead(0x14C, 0x107), ProgramKind::NotAProgram},
      {"no PE signature", notPE, ProgramKind::NotAProgram},
      {"NT headers out of reach", farOut, ProgramKind::NotAProgram},
      {"a DOS program", std::string("MZ") + std::string(62, '\0'), ProgramKind::NotAProgram},
      {"an ELF program", std::string("\x7F" "ELF\x01\x01\x01", 7) + std::string(200, '\0'), ProgramKind::NotAProgram},
      {"a script", "#!/bin/sh\nexec ffmpeg \"$@\"\n", ProgramKind::NotAProgram},
      {"empty", "", ProgramKind::NotAProgram},
  };
  for (const Case& c : cases) EXPECT_EQ(programKindOf(c.head), c.want) << c.what;
  // Every cut of a valid header is refused, never read beyond.
  const std::string x86 = peHead(0x14C, 0x10B);
  // For the longest cut to fail as well, peHead must end right after the Magic field, the last one
  // programKindOf reads; padding behind it would break this loop.
  for (size_t n = 0; n < x86.size(); ++n) EXPECT_EQ(programKindOf(x86.substr(0, n)), ProgramKind::NotAProgram) << n;
}

TEST(ProgramKind, SubsystemVersionFromTheOptionalHeader) {
  const std::string vista = peForWindows(6, 0);
  WindowsVersion v;
  ASSERT_TRUE(programSubsystemOf(vista, &v));
  // One figure checks both fields: 6 * 10 + 0 = 60.
  EXPECT_EQ(v.major * 10 + v.minor, 60);
  // Every cut of the header gives no version, never a read beyond it.
  for (size_t n = 0; n < vista.size(); ++n) EXPECT_FALSE(programSubsystemOf(vista.substr(0, n), &v)) << n;
}

}  // namespace
