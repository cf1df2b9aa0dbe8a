// A DLL that the build makes only to link needs-absent-dll against; it is
// kept out of every folder that program is run from.

extern "C" __declspec(dllexport) int orlavoAbsent() { return 7; }
