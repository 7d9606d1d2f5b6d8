#!/bin/sh
# SPDX-License-Identifier: MIT
# The triage benchmark: a corpus of diskette images made by mkfs.fat, some with planted
# signatures and originals in bad clusters, scanned by tsvr-scan (lines, JSON and CSV,
# on 1, 4 and all threads), yara and clamscan with the same 32 signatures, and two
# baselines: one that only opens each image and reads its first sector (C++), and the
# least a scan can do, in C (scan_first_sector.c: walk on one thread, then open, pread
# of 512 bytes, 32 memmem, close on N threads). Then the cost of starting each program
# once, a box where every image is infected beside the same box clean, and tsvr-scan's
# peak memory at 10,000 and 100,000 images.
#
# The fast runs go in interleaved rounds (every configuration once per round), so that
# a busy moment of a shared machine hits them alike; the tables give the median of the
# rounds and their minimum, and each ratio is of medians, to the baseline with the same
# threads. The first lines say how many cores the machine has, how many the run may use
# and the load average before and after.
#
# Then the cost of a set of 100 YARA rules (rules_bench.sh), and last the same corpus
# as 100 zip files of 100 images and as ImageDisk files (collection_bench.sh).
#
# Usage: bench/triage/triage_bench.sh BUILD_DIR [COUNT [ROUNDS]]
set -eu
BUILD=$(cd "${1:-build}" && pwd)
COUNT=${2:-10000}
ROUNDS=${3:-5}
WORK=${TSVR_BENCH_DIR:-/tmp/tsvr-triage-bench}
THREADS=$(nproc)
CORPUS="$WORK/corpus"
BOX=2000  # images in the clean and in the infected box
SCAN="$BUILD/tsvr-scan"
BASE="$BUILD/bench/triage/read_first_sector"
CSCAN="$BUILD/bench/triage/scan_first_sector"
STARTS=100  # runs a round of each command of the start-up table

. "$(dirname "$0")/rounds.sh"

# mkfs.fat images listed in PLAN ("path kilobytes serial" lines).
make_images() {
  cut -d' ' -f1 "$1" | xargs -n1 dirname | sort -u | xargs mkdir -p
  xargs -P "$THREADS" -L 1 sh -c 'mkfs.fat -C -F 12 -i "$2" "$0" "$1" >/dev/null' < "$1"
}

if [ ! -f "$WORK/planted.txt" ] || [ "$(wc -l < "$WORK/list.txt")" != "$COUNT" ]; then
  echo "Making $COUNT images in $CORPUS ..." >&2
  rm -rf "$WORK" && mkdir -p "$CORPUS"
  # Mostly 1.44 MB, some 720 KB and 360 KB; sparse files, a serial number each.
  i=0
  while [ $i -lt "$COUNT" ]; do
    case $((i % 20)) in 0|1|2) kb=720 ;; 3) kb=360 ;; *) kb=1440 ;; esac
    printf '%s %s 2211%02X%02X\n' "$CORPUS/$(printf 'd%02d/img%05d.img' $((i % 50)) $i)" $kb $((i / 128 % 128)) $((i % 128))
    i=$((i + 1))
  done > "$WORK/plan.txt"
  make_images "$WORK/plan.txt"
  cut -d' ' -f1 "$WORK/plan.txt" > "$WORK/list.txt"
  "$BUILD/bench/triage/make_corpus" "$WORK/list.txt" "$WORK/planted.txt"
fi
if [ ! -d "$WORK/infected" ]; then
  echo "Making a clean and an infected box of $BOX images, and 10,000 and 100,000 sparse images ..." >&2
  i=0
  while [ $i -lt $BOX ]; do
    printf '%s 1440 3311%02X%02X\n' "$WORK/clean/$(printf 'd%02d/img%05d.img' $((i % 20)) $i)" $((i / 128 % 128)) $((i % 128))
    i=$((i + 1))
  done > "$WORK/box-plan.txt"
  make_images "$WORK/box-plan.txt"
  cp -r --sparse=always "$WORK/clean" "$WORK/infected.tmp"
  find "$WORK/infected.tmp" -name '*.img' | sort > "$WORK/infected-list.txt"
  "$BUILD/bench/triage/make_corpus" --every "$WORK/infected-list.txt"
  mv "$WORK/infected.tmp" "$WORK/infected"
  mkfs.fat -C -F 12 -i 44110000 "$WORK/template.img" 360 >/dev/null
  "$BUILD/bench/triage/make_corpus" --sparse 10000 "$WORK/sparse-10000" "$WORK/template.img"
  "$BUILD/bench/triage/make_corpus" --sparse 100000 "$WORK/sparse-100000" "$WORK/template.img"
fi
"$BUILD/bench/triage/make_corpus" --rules "$WORK/rules.yar" "$WORK/sigs.ndb"
cut -f1 "$WORK/planted.txt" | sort > "$WORK/expected.txt"
mkdir -p "$WORK/one"
cp --sparse=always "$(head -1 "$WORK/list.txt")" "$WORK/one/image.img"
# TSVR_BENCH_COLLECTIONS=only: the corpus, then the zipped and ImageDisk collections alone.
if [ "${TSVR_BENCH_COLLECTIONS:-}" = only ]; then
  exec "$(dirname "$0")/collection_bench.sh" "$BUILD" "$ROUNDS"
fi
# TSVR_BENCH_RULES=only: the corpus, then the cost of --rules alone.
if [ "${TSVR_BENCH_RULES:-}" = only ]; then
  exec "$(dirname "$0")/rules_bench.sh" "$BUILD" "$ROUNDS"
fi

# Warm the page cache so that every tool reads from memory alike.
for d in "$CORPUS" "$WORK/clean" "$WORK/infected" "$WORK/sparse-10000" "$WORK/sparse-100000"; do
  "$BASE" "$THREADS" "$d" >/dev/null
done

START_LOAD=$(machine)

# The configurations timed in rounds: "name|threads|baseline name|command".
CONFIGS="$WORK/configs.txt"
: > "$CONFIGS"
add() { echo "$1|$2|$3|$4" >> "$CONFIGS"; }
for j in 1 4 "$THREADS"; do
  add "baseline-j$j" "$j" "baseline-j$j" "$BASE $j $CORPUS"
  add "cscan-j$j" "$j" "cscan-j$j" "$CSCAN $j $CORPUS $WORK/sigs.ndb"
  add "lines-j$j" "$j" "baseline-j$j" "$SCAN -j $j $CORPUS"
  add "quiet-j$j" "$j" "baseline-j$j" "$SCAN --quiet -j $j $CORPUS"
  add "json-j$j" "$j" "baseline-j$j" "$SCAN --json -j $j $CORPUS"
  add "csv-j$j" "$j" "baseline-j$j" "$SCAN --csv -j $j $CORPUS"
done
for j in 1 "$THREADS"; do
  # The same run writing the HTML page too: what --html adds.
  add "html-j$j" "$j" "baseline-j$j" "$SCAN --quiet -j $j --html $WORK/page.html $CORPUS"
  add "clean-box-j$j" "$j" "clean-box-j$j" "$SCAN --quiet -j $j $WORK/clean"
  add "infected-box-j$j" "$j" "clean-box-j$j" "$SCAN --quiet -j $j $WORK/infected"
done
# Starting a process: each command STARTS times a round, the time of one run.
add "start-cscan" 1 "start-cscan" "-n $STARTS $CSCAN 1 $WORK/one $WORK/sigs.ndb"
add "start-version" 1 "start-cscan" "-n $STARTS $SCAN --version"
add "start-one" 1 "start-cscan" "-n $STARTS $SCAN $WORK/one/image.img"
add "start-one-j1" 1 "start-cscan" "-n $STARTS $SCAN -j 1 $WORK/one/image.img"
add "start-tsvr" 1 "start-cscan" "-n $STARTS $BUILD/tsvr -V"

run_rounds "$CONFIGS" "$ROUNDS" "$WORK/rounds.txt"
med() { median "$1" "$WORK/rounds.txt"; }
low() { minimum "$1" "$WORK/rounds.txt"; }

agree() {  # name: compares the images a tool flagged with those planted
  sort -u "$WORK/$1.found" > "$WORK/$1.sorted"
  if cmp -s "$WORK/$1.sorted" "$WORK/expected.txt"; then echo "yes"; else
    echo "NO ($(comm -3 "$WORK/$1.sorted" "$WORK/expected.txt" | wc -l) differ)"; fi
}
ratio() { echo "$1 $2" | awk '{ if ($2 > 0) printf "%.2fx", $1 / $2; else print "-" }'; }

# row LABEL THREADS NAME|SECONDS IMAGES AGREE: a configuration of the rounds (its median
# and minimum) or a single run (its seconds), with both ratios at the same threads.
row() {
  case $3 in
    [0-9]*) t=$3 lo="-" ;;
    *) t=$(med "$3") lo=$(low "$3") ;;
  esac
  printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$1" "$2" "$(seconds "$t")" "$(seconds "$lo")" \
    "$(echo "$4 $t" | awk '{ printf "%.0f", $1 / $2 }')" \
    "$(ratio "$t" "$(med "baseline-j$2")")" "$(ratio "$t" "$(med "cscan-j$2")")" "$5"
}

echo "$COUNT images ($(grep -c . "$WORK/expected.txt") planted); thread counts 1, 4 and $THREADS;" \
  "median and minimum of $ROUNDS interleaved rounds"
echo "Machine: $START_LOAD at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end of the rounds"
echo
echo "| tool | threads | median s | min s | images/s | vs read baseline | vs C scan | findings agree |"
echo "|---|---|---|---|---|---|---|---|"
for j in 1 4 "$THREADS"; do
  row "baseline: find, open, read sector 0" "$j" "baseline-j$j" "$COUNT" "-"
  cp "$WORK/cscan-j$j.out" "$WORK/cscan-j$j.found"
  row "C scan: walk, open, pread 512 B, 32 memmem, close" "$j" "cscan-j$j" "$COUNT" "$(agree "cscan-j$j")"
  row "\`tsvr-scan\` (a line per image)" "$j" "lines-j$j" "$COUNT" "-"
  sed -n 's/: [^ ]* FOUND$//p' "$WORK/quiet-j$j.out" > "$WORK/quiet-j$j.found"
  row "\`tsvr-scan --quiet\`" "$j" "quiet-j$j" "$COUNT" "$(agree "quiet-j$j")"
  grep '"status":"infected"' "$WORK/json-j$j.out" | sed 's/^.*"path":"\([^"]*\)".*/\1/' > "$WORK/json-j$j.found"
  row "\`tsvr-scan --json\`" "$j" "json-j$j" "$COUNT" "$(agree "json-j$j")"
  grep ',infected,' "$WORK/csv-j$j.out" | cut -d, -f1 > "$WORK/csv-j$j.found"
  row "\`tsvr-scan --csv\`" "$j" "csv-j$j" "$COUNT" "$(agree "csv-j$j")"
  if [ "$j" != 4 ]; then
    sed -n 's/: [^ ]* FOUND$//p' "$WORK/html-j$j.out" > "$WORK/html-j$j.found"
    row "\`tsvr-scan --quiet --html\`" "$j" "html-j$j" "$COUNT" "$(agree "html-j$j")"
  fi
done
if command -v yara >/dev/null; then
  for j in 1 "$THREADS"; do
    t=$(seconds_of "$WORK/yara-p$j.out" yara -r -p "$j" "$WORK/rules.yar" "$CORPUS")
    awk '{ print $2 }' "$WORK/yara-p$j.out" > "$WORK/yara-p$j.found"
    row "\`yara -p $j\` (one run)" "$j" "$t" "$COUNT" "$(agree "yara-p$j")"
  done
fi
if command -v clamscan >/dev/null; then
  t=$(seconds_of "$WORK/clamscan.out" clamscan -r --infected --no-summary --database="$WORK/sigs.ndb" "$CORPUS")
  sed -n 's/: [^ ]* FOUND$//p' "$WORK/clamscan.out" > "$WORK/clamscan.found"
  row "\`clamscan\` (one run)" 1 "$t" "$COUNT" "$(agree clamscan)"
fi

echo
echo "Starting a process, on one 1.44 MB image: each command $STARTS times a round, the time of one run:"
echo
echo "| command | median ms | min ms | vs the C scan |"
echo "|---|---|---|---|"
ms() { echo "$1" | awk '{ printf "%.2f", $1 * 1000 }'; }
start_row() {  # label name
  printf '| %s | %s | %s | %s |\n' "$1" "$(ms "$(med "$2")")" "$(ms "$(low "$2")")" \
    "$(ratio "$(med "$2")" "$(med start-cscan)")"
}
start_row "C scan on the image (1 thread)" start-cscan
start_row "\`tsvr-scan --version\`" start-version
start_row "\`tsvr-scan IMAGE\`" start-one
start_row "\`tsvr-scan -j 1 IMAGE\`" start-one-j1
start_row "\`tsvr -V\`" start-tsvr

echo
echo "A box of $BOX 1.44 MB images, every one infected (the search runs for each), beside the same box clean:"
echo
echo "| box | threads | median s | min s | images/s | vs the clean box | findings |"
echo "|---|---|---|---|---|---|---|"
box_row() {  # label threads name clean-name
  t=$(med "$3")
  printf '| %s | %s | %s | %s | %s | %s | %s found |\n' "$1" "$2" "$(seconds "$t")" "$(seconds "$(low "$3")")" \
    "$(echo "$BOX $t" | awk '{ printf "%.0f", $1 / $2 }')" "$(ratio "$t" "$(med "$4")")" \
    "$(grep -c FOUND "$WORK/$3.out" || true)"
}
for j in 1 "$THREADS"; do
  box_row "clean" "$j" "clean-box-j$j" "clean-box-j$j"
  box_row "every image infected" "$j" "infected-box-j$j" "clean-box-j$j"
done

echo
echo "Peak memory (maximum resident set), sparse 360 KB images:"
echo
echo "| images | tool | threads | peak memory |"
echo "|---|---|---|---|"
for n in 10000 100000; do
  for tool in "baseline|$BASE $THREADS" "tsvr-scan --json|$SCAN --json -j $THREADS" "tsvr-scan -j 1|$SCAN -j 1"; do
    label=${tool%%|*}
    command=${tool#*|}
    # shellcheck disable=SC2086
    kb=$(/usr/bin/time -f %M $command "$WORK/sparse-$n" 2>&1 >/dev/null | tail -1)
    threads=$(echo "$command" | awk '{ for (i = 1; i < NF; ++i) if ($i == "-j") print $(i + 1); if ($1 ~ /read_first_sector$/) print $2 }')
    printf '| %s | `%s` | %s | %s MB |\n' "$n" "$label" "$threads" "$(echo "$kb" | awk '{ printf "%.1f", $1 / 1024 }')"
  done
done

echo
# TSVR_BENCH_RULES=no: without the cost of --rules.
if [ "${TSVR_BENCH_RULES:-}" != no ]; then
  "$(dirname "$0")/rules_bench.sh" "$BUILD" "$ROUNDS"
  echo
fi
# TSVR_BENCH_COLLECTIONS=no: the 10,000 images alone.
[ "${TSVR_BENCH_COLLECTIONS:-}" = no ] || "$(dirname "$0")/collection_bench.sh" "$BUILD" "$ROUNDS"
