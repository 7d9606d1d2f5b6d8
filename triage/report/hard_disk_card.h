// SPDX-License-Identifier: MIT
// What the HTML page draws of a hard disk, on the card of the disk's own record: the
// map of its track 0 and of its partitions, what is wrong with its tables, and each
// sector found infected or suspicious in hex with its evidence marked.
#pragma once

#include <string>

#include "triage/harddisk/hard_disk_report.h"
#include "triage/report/image_report.h"

namespace tsvr {

// Whether the disk's own record gets a card: something of the disk was found, could
// not be read, or its tables are wrong. A partition's record has none of its own: its
// row leads to its disk's card.
bool HardDiskWantsCard(const ImageReport& diskRecord);

// The card's body for the disk's own record (`index` its number on the page): the two
// maps with their legend, the table's findings, and the hex views.
std::string HardDiskCardBody(const ImageReport& diskRecord, size_t index);

}  // namespace tsvr
