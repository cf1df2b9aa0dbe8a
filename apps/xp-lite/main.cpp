// The program's entry: what the process needs before the run, then the run.

#include "festivals.h"
#include "names.h"
#include "platform.h"
#include "run.h"

int main(int argc, char** argv) {
  platform::init();
  initNamePatterns();
  buildFestivalTable();
  platform::detectConsole();
  return runMain(platform::commandLineArgs(argc, argv));
}
