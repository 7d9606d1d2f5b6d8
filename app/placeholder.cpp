#include "app/host_main.h"
namespace tsvr { int HostMain(int, char**) { return 0; } }
