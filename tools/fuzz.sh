#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the fuzz targets with clang's libFuzzer and the address and undefined-behaviour
# sanitizers, and runs each for its share of SECONDS; fails on any finding.
#
#   tools/fuzz.sh BUILD_DIR SECONDS
#
# Without clang++ and libFuzzer it says so and succeeds. Targets are built in
# BUILD_DIR/<name> straight from their sources; each keeps the inputs it found in
# BUILD_DIR/corpus/<name> and starts from the seeds in fuzz/corpus/<name>.
set -eu

# One line per target: name, longest input in bytes, sources (globs from the repository
# root) and the libraries it links (-l...). A new target is one more line here and a
# seed directory fuzz/corpus/<name>. The targets that decode containers start the
# decoder program, built beside them from the line in programs() with the sanitizers.
targets() {
  cat <<'LIST'
scan_boot_sector 1100 fuzz/scan_boot_sector_fuzz.cpp scan/*.cpp support/reference_scan.cpp -lnettle
unscramble_candidate 1536 fuzz/unscramble_candidate_fuzz.cpp scan/*.cpp -lnettle
known_code_and_evidence 514 fuzz/known_code_and_evidence_fuzz.cpp scan/*.cpp -lnettle -lcrypto
whole_pass 40000 fuzz/whole_pass_fuzz.cpp support/fakes.cpp support/scenario.cpp support/fat12_fixture.cpp platform/*.cpp run/*.cpp disk/*.cpp scan/*.cpp cure/*.cpp guard/*.cpp guard/boot/boot_images.cpp app/command_line.cpp app/dialogue.cpp app/disinfector.cpp app/diskette_loop.cpp app/memory_survey.cpp app/start_up.cpp @GEN@/guard/boot/boot_image_data.cpp media/*.cpp -larchive -lz -lnettle
libdsk_container 24000 fuzz/libdsk_container_fuzz.cpp media/libdsk_image.cpp media/decoder_client.cpp media/decoder_wire.cpp media/imagedisk_file.cpp media/private_files.cpp media/sector_image.cpp platform/floppy_geometry.cpp
imagedisk_file 24000 fuzz/imagedisk_file_fuzz.cpp media/imagedisk_file.cpp media/sector_image.cpp platform/floppy_geometry.cpp
archive_walk 16000 fuzz/archive_walk_fuzz.cpp media/*.cpp platform/floppy_geometry.cpp -larchive -lz
sevenzip_headers 16000 fuzz/sevenzip_headers_fuzz.cpp media/sevenzip_headers.cpp media/input_memory.cpp media/archive_library.cpp
ewf_image 24000 fuzz/ewf_image_fuzz.cpp media/ewf_image.cpp media/decoder_client.cpp media/decoder_wire.cpp media/private_files.cpp media/sector_image.cpp media/raw_geometry.cpp media/hard_disk_image.cpp media/virtual_disk.cpp media/vmdk_descriptor.cpp platform/floppy_geometry.cpp
hard_disk_triage 40000 fuzz/hard_disk_triage_fuzz.cpp triage/harddisk/*.cpp triage/report/report_format.cpp triage/report/json_writer.cpp triage/report/text_escape.cpp triage/inputs/image_hash.cpp media/hard_disk_image.cpp scan/*.cpp run/transcript.cpp -lnettle
decoder_reply 20000 fuzz/decoder_reply_fuzz.cpp media/decoder_client.cpp media/decoder_wire.cpp
LIST
}

# The programs the targets start: name, sources, libraries.
programs() {
  cat <<'LIST'
tsvr-decode media/decoder/*.cpp media/decoder_wire.cpp -ldsk -lewf -lvhdi -lvmdk -lqcow -lseccomp
LIST
}

root=$(cd "$(dirname "$0")/.." && pwd)
# The boot images are assembled by the main build; targets that carry them take the
# generated sources from there (TSVR_GENERATED, else build/generated).
gen=${TSVR_GENERATED:-$root/build/generated}
build=${1:?usage: tools/fuzz.sh BUILD_DIR SECONDS}
seconds=${2:?usage: tools/fuzz.sh BUILD_DIR SECONDS}
cxx=${CXX_FUZZ:-clang++}
# Not Debian's build flags of the main build: _FORTIFY_SOURCE's checked copies would hide
# from AddressSanitizer the accesses it is there to see.
sanitizers="-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined"
flags="$sanitizers -fsanitize=fuzzer"

mkdir -p "$build"
build=$(cd "$build" && pwd)

# clang and its libFuzzer runtime are needed; without them fuzzing is skipped, not failed.
probe="$build/probe"
if ! command -v "$cxx" >/dev/null 2>&1 ||
   ! printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' |
     "$cxx" $flags -x c++ - -o "$probe" >/dev/null 2>&1; then
  echo "fuzz: skipped, $cxx with libFuzzer is not available"
  exit 0
fi

count=$(targets | wc -l)
share=$((seconds / count))
[ "$share" -ge 5 ] || share=5

# Rebuilds a target when any source or header of the repository it may use is newer.
build_target() {
  build_with "$flags" "$@"
}

build_with() {
  with=$1; shift
  name=$1; shift
  binary="$build/$name"
  sources=$(for s in "$@"; do case "$s" in -l*) ;; *) echo "$s" ;; esac; done)
  # shellcheck disable=SC2086
  if [ -x "$binary" ] && [ -z "$(cd "$root" && find app cure disk guard media platform run scan support tests fuzz "$gen" $sources -newer "$binary" -name '*.[ch]*' 2>/dev/null | head -1)" ]; then
    return 0
  fi
  echo "fuzz: building $name"
  (cd "$root" && $cxx $with -I"$root" -I"$gen" -o "$binary" "$@")
}

# What the decoder processes reported in LOG. A report whose first frame of code (past
# the sanitizer's own) is this program's is a finding; one in a library is what the
# sandbox is for: it ended as "damaged", and is counted. Prints the count of those.
decoder_findings() {
  log=$1; decoder="$build/tsvr-decode"; ours=0; theirs=0; frames=no
  while IFS= read -r line; do
    case "$line" in
      *"ERROR: AddressSanitizer"*) frames=yes ;;
      *"runtime error:"*)
        case "$line" in
          media/*|platform/*|fuzz/*|"$root"/*) ours=$((ours + 1)); echo "fuzz: in our code: $line" >&2 ;;
          *) theirs=$((theirs + 1)) ;;
        esac ;;
      *"#"[0-9]*" 0x"*)
        [ "$frames" = yes ] || continue
        frame=$(echo "$line" | sed -n 's/.*(\([^()]*\)+\(0x[0-9a-f]*\)).*/\1 \2/p')
        module=${frame% *}; offset=${frame##* }
        if [ "$module" = "$decoder" ]; then
          where=$(llvm-symbolizer --obj="$decoder" "$offset" 2>/dev/null | head -2 | tr '\n' ' ')
          case "$where" in __interceptor_*|__asan*|__sanitizer*|__ubsan*|*compiler-rt*) continue ;; esac
          case "$where" in
            *"$root"/*) ours=$((ours + 1)); echo "fuzz: in our code: $where" >&2 ;;
            *) theirs=$((theirs + 1)) ;;
          esac
        else
          theirs=$((theirs + 1))
        fi
        frames=no ;;
    esac
  done < "$log"
  echo "$theirs"
  [ "$ours" -eq 0 ]
}

run_target() {
  name=$1; maxLen=$2
  [ -x "$build/$name" ] || return 0
  corpus="$build/corpus/$name"
  mkdir -p "$corpus" "$build/artifacts"
  log="$build/$name.log"
  if ! "$build/$name" -max_total_time="$share" -max_len="$maxLen" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
       "$corpus" "$root/fuzz/corpus/$name" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz: $name FOUND A PROBLEM (log $log, input in $build/artifacts/)"
    return 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if ! theirs=$(decoder_findings "$log"); then
    echo "fuzz: $name FOUND A PROBLEM in the decoder (log $log)"
    return 1
  fi
  library=""
  [ "$theirs" -eq 0 ] || library=" ($theirs in the libraries, each ended as damaged in the sandbox)"
  echo "fuzz: $name: ${runs:-?} runs in ${share} s, no findings in our code$library"
}

status=0
programs | while read -r name sources; do
  # shellcheck disable=SC2086
  build_with "$sanitizers" "$name" $(cd "$root" && echo $sources) || exit 1
done || exit 1
targets | while read -r name maxLen sources; do
  # The globs in the list expand here, relative to the repository root.
  # shellcheck disable=SC2086
  case "$sources" in
    *@GEN@*) if [ ! -d "$gen" ]; then echo "fuzz: $name skipped, no $gen (build first)"; continue; fi ;;
  esac
  build_target "$name" $(cd "$root" && echo $sources | sed "s|@GEN@|$gen|g") || exit 1
done || status=1
[ "$status" -eq 0 ] || exit 1
targets | while read -r name maxLen sources; do
  run_target "$name" "$maxLen" || exit 1
done
