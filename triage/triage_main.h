// SPDX-License-Identifier: MIT
// tsvr-scan: the batch triage of diskette images, for archive pipelines.
#pragma once

namespace tsvr {
int TriageMain(int argc, char** argv);
}
