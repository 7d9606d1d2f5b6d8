// The boot guard stage (not offered yet).
#include "guard/install_guard.h"

namespace tsvr {

void InstallBootGuard(Run&) {}

}  // namespace tsvr
