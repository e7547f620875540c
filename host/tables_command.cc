// lumo-host tables MODULE
#include <memory>

#include "call/module_loader.h"
#include "host/command_line.h"
#include "host/commands.h"

namespace kovalumo::host {
namespace {

std::string TablesAbout() {
  return R"TEXT(Loads MODULE and prints its tables, one line per record, in table order:
  method API VERSION METHOD     a record of GetAPITable
  check API VERSION METHOD      a record of GetAPICheckTable
A check record whose reserved fields are not 0 ends in " reserved R1 R2";
a null name prints as "(null)", a null function adds " (no handler)" or
" (no check)".
)TEXT";
}

std::string TablesDetails() {
  return R"TEXT(Exit status: 0 printed, 1 the module cannot be loaded or lacks a table,
2 usage error.
)TEXT";
}

int Tables(const TablesOptions& options) {
  // The module has to stay loaded while its tables are read, so the pointer is held until the
  // function returns. LoadOrLog reports a failure itself; only the exit status is left to set.
  const std::unique_ptr<Module> module = LoadOrLog(options.module);
  if (module == nullptr) return kExitFailure;
  PrintTables(*module, stdout);
  // Output is buffered, so a write error may show up only at this flush; it turns into a failed
  // exit status instead of a table cut short without notice.
  return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace

const Command kTablesCommand =
    HostCommand("tables", "print the method and check tables of a module", TablesOptionTable,
                TablesAbout, TablesDetails, Tables);

}  // namespace kovalumo::host
