// SPDX-License-Identifier: MIT
// Entry of tsvr-scan.
#include "triage/triage_main.h"

int main(int argc, char** argv) { return tsvr::TriageMain(argc, argv); }
