// A child for the process runner's tests. The first argument names what it does:
//   echo A B C ...   writes A to standard output, B to standard error, and so on
//   exit N           exits with status N
//   args ...         prints every further argument as [argument] on its own line
//   cwd              prints the working folder
//   stdin            reads standard input to its end and prints stdin:<bytes>
//   big N            writes N bytes to standard output, then exits with status 3
//   spawn MARKER     starts a grandchild that writes the file MARKER after 1.5 s,
//                    then sleeps for a minute itself
//   sleep MS         sleeps MS milliseconds
//   abort            ends through abort()

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "testprogs.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

int main(int argc, char** argv) {
  binaryOutput();
  if (argc < 2) return 64;
  const std::string mode = argv[1];
  if (mode == "echo") {
    for (int i = 2; i < argc; ++i) {
      FILE* f = (i % 2 == 0) ? stdout : stderr;
      fputs(argv[i], f);
      fflush(f);
    }
    return 0;
  }
  if (mode == "exit" && argc > 2) return atoi(argv[2]);
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) printf("[%s]\n", argv[i]);
    return 0;
  }
  if (mode == "cwd") {
    printf("%s", workingFolder().c_str());
    return 0;
  }
  if (mode == "stdin") {
    size_t total = 0;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) total += n;
    printf("stdin:%zu", total);
    return 0;
  }
  if (mode == "big" && argc > 2) {
    long left = atol(argv[2]);
    std::string chunk(8192, 'z');
    while (left > 0) {
      size_t n = left < 8192 ? static_cast<size_t>(left) : chunk.size();
      fwrite(chunk.data(), 1, n, stdout);
      left -= static_cast<long>(n);
    }
    fflush(stdout);
    return 3;
  }
  if (mode == "grandchild" && argc > 2) {
    sleepMillis(1500);
    writeWhole(argv[2], "alive");
    return 0;
  }
  if (mode == "spawn" && argc > 2) {
#ifdef _WIN32
    _spawnl(_P_NOWAIT, argv[0], argv[0], "grandchild", argv[2], static_cast<char*>(nullptr));
#else
    if (fork() == 0) {
      sleepMillis(1500);
      writeWhole(argv[2], "alive");
      _exit(0);
    }
#endif
    for (int i = 0; i < 600; ++i) sleepMillis(100);
    return 0;
  }
  if (mode == "sleep" && argc > 2) {
    sleepMillis(atoi(argv[2]));
    return 0;
  }
  if (mode == "abort") abort();
  return 64;
}
