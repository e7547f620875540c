/*
 * Opens the log before anything can write to it, then runs the host with the arguments after the
 * program name.
 */
#include <string>
#include <vector>

#include "commands.h"
#include "host_log.h"

int main(int argc, char** argv) {
  kovalumo::host::OpenHostLog();
  const std::vector<std::string> args(argv + 1, argv + argc);
  return kovalumo::host::RunHost(args);
}
