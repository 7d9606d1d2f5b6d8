// Boot sector scan (being written).
#include "scan/scan_boot_sector.h"
