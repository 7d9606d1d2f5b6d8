#!/bin/sh
# SPDX-License-Identifier: MIT
# The triage benchmark: a corpus of diskette images made by mkfs.fat, some with planted
# signatures and originals in bad clusters, scanned by tsvr-scan (lines, JSON and CSV,
# on 1, 4 and all threads), yara and clamscan with the same 32 signatures, and a
# baseline that only opens each image and reads its first sector. Then a box where
# every image is infected beside the same box clean, and tsvr-scan's peak memory at
# 10,000 and 100,000 images.
#
# The fast runs go in interleaved rounds (every configuration once per round, the
# best of the rounds kept), so that a busy moment of a shared machine hits them alike;
# each ratio is to the baseline with the same threads.
#
# Last, the same corpus as 100 zip files of 100 images and as ImageDisk files
# (collection_bench.sh).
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
# TSVR_BENCH_COLLECTIONS=only: the corpus, then the zipped and ImageDisk collections alone.
if [ "${TSVR_BENCH_COLLECTIONS:-}" = only ]; then
  exec "$(dirname "$0")/collection_bench.sh" "$BUILD" "$ROUNDS"
fi

# Warm the page cache so that every tool reads from memory alike.
for d in "$CORPUS" "$WORK/clean" "$WORK/infected" "$WORK/sparse-10000" "$WORK/sparse-100000"; do
  "$BASE" "$THREADS" "$d" >/dev/null
done

# The configurations timed in rounds: "name|threads|baseline name|command".
CONFIGS="$WORK/configs.txt"
: > "$CONFIGS"
add() { echo "$1|$2|$3|$4" >> "$CONFIGS"; }
for j in 1 4 "$THREADS"; do
  add "baseline-j$j" "$j" "baseline-j$j" "$BASE $j $CORPUS"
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

run_rounds "$CONFIGS" "$ROUNDS" "$WORK/best.txt"
best() { awk -v n="$1" '$1 == n { print $2 }' "$WORK/best.txt"; }

agree() {  # name: compares the images a tool flagged with those planted
  sort -u "$WORK/$1.found" > "$WORK/$1.sorted"
  if cmp -s "$WORK/$1.sorted" "$WORK/expected.txt"; then echo "yes"; else
    echo "NO ($(comm -3 "$WORK/$1.sorted" "$WORK/expected.txt" | wc -l) differ)"; fi
}

row() {  # label threads seconds base-seconds images agree
  printf '| %s | %s | %s | %s | %sx | %s |\n' "$1" "$2" "$3" \
    "$(echo "$5 $3" | awk '{ printf "%.0f", $1 / $2 }')" \
    "$(echo "$3 $4" | awk '{ printf "%.2f", $1 / $2 }')" "$6"
}

echo "$COUNT images ($(grep -c . "$WORK/expected.txt") planted), $THREADS threads, best of $ROUNDS interleaved rounds"
echo
echo "| tool | threads | seconds | images/s | vs baseline | findings agree |"
echo "|---|---|---|---|---|---|"
for j in 1 4 "$THREADS"; do
  base=$(best "baseline-j$j")
  row "baseline: find, open, read sector 0" "$j" "$base" "$base" "$COUNT" "-"
  sed -n 's/: [^ ]* FOUND$//p' "$WORK/quiet-j$j.out" > "$WORK/quiet-j$j.found"
  row "\`tsvr-scan\` (a line per image)" "$j" "$(best "lines-j$j")" "$base" "$COUNT" "-"
  row "\`tsvr-scan --quiet\`" "$j" "$(best "quiet-j$j")" "$base" "$COUNT" "$(agree "quiet-j$j")"
  grep '"status":"infected"' "$WORK/json-j$j.out" | sed 's/^.*"path":"\([^"]*\)".*/\1/' > "$WORK/json-j$j.found"
  row "\`tsvr-scan --json\`" "$j" "$(best "json-j$j")" "$base" "$COUNT" "$(agree "json-j$j")"
  grep ',infected,' "$WORK/csv-j$j.out" | cut -d, -f1 > "$WORK/csv-j$j.found"
  row "\`tsvr-scan --csv\`" "$j" "$(best "csv-j$j")" "$base" "$COUNT" "$(agree "csv-j$j")"
  if [ "$j" != 4 ]; then
    sed -n 's/: [^ ]* FOUND$//p' "$WORK/html-j$j.out" > "$WORK/html-j$j.found"
    row "\`tsvr-scan --quiet --html\`" "$j" "$(best "html-j$j")" "$base" "$COUNT" "$(agree "html-j$j")"
  fi
done
if command -v yara >/dev/null; then
  for j in 1 "$THREADS"; do
    t=$(seconds_of "$WORK/yara-p$j.out" yara -r -p "$j" "$WORK/rules.yar" "$CORPUS")
    awk '{ print $2 }' "$WORK/yara-p$j.out" > "$WORK/yara-p$j.found"
    row "\`yara -p $j\`" "$j" "$t" "$(best "baseline-j$j")" "$COUNT" "$(agree "yara-p$j")"
  done
fi
if command -v clamscan >/dev/null; then
  t=$(seconds_of "$WORK/clamscan.out" clamscan -r --infected --no-summary --database="$WORK/sigs.ndb" "$CORPUS")
  sed -n 's/: [^ ]* FOUND$//p' "$WORK/clamscan.out" > "$WORK/clamscan.found"
  row "\`clamscan\`" 1 "$t" "$(best baseline-j1)" "$COUNT" "$(agree clamscan)"
fi

echo
echo "A box of $BOX 1.44 MB images, every one infected (the search runs for each), beside the same box clean:"
echo
echo "| box | threads | seconds | images/s | vs the clean box | findings |"
echo "|---|---|---|---|---|---|"
for j in 1 "$THREADS"; do
  clean=$(best "clean-box-j$j")
  row "clean" "$j" "$clean" "$clean" "$BOX" "$(grep -c FOUND "$WORK/clean-box-j$j.out" || true) found"
  row "every image infected" "$j" "$(best "infected-box-j$j")" "$clean" "$BOX" \
    "$(grep -c FOUND "$WORK/infected-box-j$j.out" || true) found"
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
# TSVR_BENCH_COLLECTIONS=no: the 10,000 images alone.
[ "${TSVR_BENCH_COLLECTIONS:-}" = no ] || "$(dirname "$0")/collection_bench.sh" "$BUILD" "$ROUNDS"
