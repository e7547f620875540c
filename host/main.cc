/*
 * Opens the log, then exits with what RunHost returns for the arguments.
 */
#include <string>
#include <vector>

#include "call/host_log.h"
#include "host/commands.h"

int main(int argc, char** argv) {
  kovalumo::host::OpenHostLog();
  const std::vector<std::string> args(argv + 1, argv + argc);
  return kovalumo::host::RunHost(args);
}
