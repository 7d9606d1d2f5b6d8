// SPDX-License-Identifier: MIT
// tsvr-decode: the decoder process of tsvr and tsvr-scan, the only program that links
// the container libraries. The programs start it themselves (media/decoder_client.h).
#include "media/decoder/decoder_server.h"
#include "media/decoder/sandbox.h"
#include "media/decoder/ewf_decoder.h"
#include "media/decoder/libdsk_decoder.h"
#include "media/decoder/virtual_disk_decoders.h"
#include "media/decoder_kinds.h"

namespace {

void PrepareLibraries() {
  tsvr::decoder::PrepareLibdsk();
  tsvr::decoder::PrepareEwf();
  tsvr::decoder::PrepareVirtualDisks();
}

}  // namespace

#if defined(TSVR_ADDRESS_SANITIZER)
// A sanitized build (the fuzz targets'): the libraries' leaks are theirs, and the
// sandbox lets no symbolizer start.
extern "C" const char* __asan_default_options() { return "detect_leaks=0:symbolize=0:color=never"; }
#endif

int main(int argc, char** argv) {
  using namespace tsvr::decoder;
  const DecoderProgram program{{{uint32_t(Kind::LibdskRead), MakeLibdskReader},
                                {uint32_t(Kind::LibdskWrite), MakeLibdskWriter},
                                {uint32_t(Kind::EwfRead), MakeEwfReader},
                                {uint32_t(Kind::VhdiRead), MakeVhdiReader},
                                {uint32_t(Kind::VmdkRead), MakeVmdkReader},
                                {uint32_t(Kind::QcowRead), MakeQcowReader}},
                               PrepareLibraries};
  return ServeDecoders(argc, argv, program);
}
