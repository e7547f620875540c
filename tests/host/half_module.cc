// A shared object with a method table but no check table: not a module the host may serve.
#include "webapi/webapi.h"

extern "C" {

APITableEntry gTable[] = {{nullptr, 0, nullptr, nullptr}};

const APITableEntry* GetAPITable() { return gTable; }
}
