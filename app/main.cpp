// SPDX-License-Identifier: MIT
// Entry of tsvr: hands the host command line to the disinfector.
#include "app/host_main.h"

int main(int argc, char** argv) { return tsvr::HostMain(argc, argv); }
