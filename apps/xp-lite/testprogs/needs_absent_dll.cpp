// A program that Windows' loader refuses to start: it imports a DLL that is
// not beside it nor anywhere on the search path, as an ffmpeg.exe built
// against DLLs the user's Windows lacks.

extern "C" __declspec(dllimport) int orlavoAbsent();

int main() { return orlavoAbsent(); }
