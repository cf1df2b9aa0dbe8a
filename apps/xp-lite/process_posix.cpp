// Child processes for the POSIX stand-in.

#include "platform.h"

namespace platform {

ProcessResult runProcess(const std::string& program, const std::vector<std::string>&, const std::string&, double) {
  ProcessResult r;
  r.error = Status::error("exec " + program + ": not supported yet");
  return r;
}

}  // namespace platform
