#pragma once
// What a program file's header says about where it runs: the PE header of a
// Windows program, read from the file's first bytes alone.

#include <cstddef>
#include <string>

// A linker puts the PE header within a program's first 64 KiB, so these bytes
// of the file are all the functions below need.
constexpr size_t kProgramHeadBytes = 64 * 1024;

enum class ProgramKind {
  WindowsX86,    // a 32-bit x86 Windows program: what runs on Windows XP
  Windows64,     // a 64-bit Windows program (x64, Itanium, ARM64)
  WindowsOther,  // a Windows program for another 32-bit processor
  NotAProgram,   // no PE header, a DLL, or a header that does not hold together
};
// Reads the PE header from the first bytes of a file.
ProgramKind programKindOf(const std::string& head);

// A Windows version as major.minor: 5.1 is XP, 6.0 Vista, 6.1 Windows 7.
struct WindowsVersion {
  int major = 0;
  int minor = 0;
};
// The oldest Windows a program's header says it runs on (the subsystem
// version of its optional header); false, with *out untouched, when
// programKindOf finds no program in the bytes.
bool programSubsystemOf(const std::string& head, WindowsVersion* out);
