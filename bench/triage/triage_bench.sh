#!/bin/sh
# The triage benchmark: a corpus of diskette images made by mkfs.fat, some with planted
# signatures and originals in bad clusters, scanned by tsvr-scan (one thread and all),
# yara and clamscan with the same 32 signatures, and a baseline that only opens each
# image and reads its first sector. Prints images per second, the ratio to the baseline
# with the same threads, and whether every tool found exactly the planted images.
#
# Usage: bench/triage/triage_bench.sh BUILD_DIR [COUNT]
set -eu
BUILD=$(cd "${1:-build}" && pwd)
COUNT=${2:-10000}
WORK=${TSVR_BENCH_DIR:-/tmp/tsvr-triage-bench}
THREADS=$(nproc)
CORPUS="$WORK/corpus"

now() { date +%s.%N; }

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
  cut -d' ' -f1 "$WORK/plan.txt" | xargs -n1 dirname | sort -u | xargs mkdir -p
  xargs -P "$THREADS" -L 1 sh -c 'mkfs.fat -C -F 12 -i "$2" "$0" "$1" >/dev/null' < "$WORK/plan.txt"
  cut -d' ' -f1 "$WORK/plan.txt" > "$WORK/list.txt"
  "$BUILD/bench/triage/make_corpus" "$WORK/list.txt" "$WORK/planted.txt"
fi
"$BUILD/bench/triage/make_corpus" --rules "$WORK/rules.yar" "$WORK/sigs.ndb"
cut -f1 "$WORK/planted.txt" | sort > "$WORK/expected.txt"

# Warm the page cache so that every tool reads from memory alike.
"$BUILD/bench/triage/read_first_sector" "$THREADS" "$CORPUS" >/dev/null

# The fastest of RUNS runs (fast tools are timed several times; the machine is noisy).
best_of() {  # runs output command...
  runs=$1 out=$2
  shift 2
  best=""
  r=0
  while [ $r -lt "$runs" ]; do
    start=$(now); "$@" > "$out" 2>/dev/null || true; end=$(now)
    t=$(echo "$start $end" | awk '{ printf "%.4f", $2 - $1 }')
    best=$(echo "$best $t" | awk '{ if ($1 == "" || NF == 1) print $NF; else print ($2 < $1 ? $2 : $1) }')
    r=$((r + 1))
  done
  echo "$best"
}

measure() {  # name threads baseline-seconds runs command...
  name=$1 threads=$2 base=$3 runs=$4
  shift 4
  seconds=$(best_of "$runs" "$WORK/$name.out" "$@")
  ratio=$(echo "$seconds $base" | awk '{ printf "%.2f", $1 / $2 }')
  printf '| %s | %s | %s | %s | %sx |' "$name" "$threads" "$seconds" \
    "$(echo "$COUNT $seconds" | awk '{ printf "%.0f", $1 / $2 }')" "$ratio"
}

agree() {  # name: compares the images a tool flagged with those planted
  sort -u "$WORK/$1.found" > "$WORK/$1.sorted"
  if cmp -s "$WORK/$1.sorted" "$WORK/expected.txt"; then echo " yes |"; else
    echo " NO ($(comm -3 "$WORK/$1.sorted" "$WORK/expected.txt" | wc -l) differ) |"; fi
}

base1=$(best_of 5 /dev/null "$BUILD/bench/triage/read_first_sector" 1 "$CORPUS")
baseN=$(best_of 5 /dev/null "$BUILD/bench/triage/read_first_sector" "$THREADS" "$CORPUS")

echo "$COUNT images ($(grep -c . "$WORK/expected.txt") planted), $THREADS threads"
echo
echo "| tool | threads | seconds | images/s | vs baseline | findings agree |"
echo "|---|---|---|---|---|---|"
printf '| baseline: find, open, read sector 0 | 1 | %s | %s | 1.00x | - |\n' "$base1" \
  "$(echo "$COUNT $base1" | awk '{ printf "%.0f", $1 / $2 }')"
printf '| baseline: find, open, read sector 0 | %s | %s | %s | 1.00x | - |\n' "$THREADS" "$baseN" \
  "$(echo "$COUNT $baseN" | awk '{ printf "%.0f", $1 / $2 }')"
for j in 1 "$THREADS"; do
  [ "$j" = 1 ] && base=$base1 || base=$baseN
  measure "tsvr-scan-j$j" "$j" "$base" 5 "$BUILD/tsvr-scan" --quiet -j "$j" "$CORPUS"
  sed -n 's/: [^ ]* FOUND$//p' "$WORK/tsvr-scan-j$j.out" > "$WORK/tsvr-scan-j$j.found"
  agree "tsvr-scan-j$j"
  # The same run writing the HTML page too: what --html adds.
  measure "tsvr-scan-j$j --html" "$j" "$base" 5 "$BUILD/tsvr-scan" --quiet -j "$j" \
    --html "$WORK/page.html" "$CORPUS"
  sed -n 's/: [^ ]* FOUND$//p' "$WORK/tsvr-scan-j$j --html.out" > "$WORK/tsvr-scan-j$j --html.found"
  agree "tsvr-scan-j$j --html"
done
if command -v yara >/dev/null; then
  for j in 1 "$THREADS"; do
    [ "$j" = 1 ] && base=$base1 || base=$baseN
    measure "yara-p$j" "$j" "$base" 1 yara -r -p "$j" "$WORK/rules.yar" "$CORPUS"
    awk '{ print $2 }' "$WORK/yara-p$j.out" > "$WORK/yara-p$j.found"
    agree "yara-p$j"
  done
fi
if command -v clamscan >/dev/null; then
  measure clamscan 1 "$base1" 1 clamscan -r --infected --no-summary --database="$WORK/sigs.ndb" "$CORPUS"
  sed -n 's/: [^ ]* FOUND$//p' "$WORK/clamscan.out" > "$WORK/clamscan.found"
  agree clamscan
fi
