#!/bin/sh
# SPDX-License-Identifier: MIT
# The collection benchmark: the triage corpus (made by triage_bench.sh) packed as 100
# zip files of 100 images each, and the same images as ImageDisk files. tsvr-scan runs
# beside clamscan (which recurses into the zip files) and beside a baseline that only
# reaches each diskette's first sector: for the zip files, libarchive listing every
# archive and reading each member's first 512 bytes (read_members); for the ImageDisk
# files, opening each and reading its first 512 bytes (read_first_sector). Median and
# minimum of ROUNDS interleaved rounds (ratios of medians); clamscan once, with its archive limits raised so that it
# reads every member (by default it stops after 100 MB of an archive), both as it
# runs by default (it stops reading an archive at its first finding) and with
# --allmatch (every member read, as tsvr-scan reads them).
#
# Usage: bench/triage/collection_bench.sh BUILD_DIR [ROUNDS]
set -eu
BUILD=$(cd "${1:-build}" && pwd)
ROUNDS=${2:-3}
WORK=${TSVR_BENCH_DIR:-/tmp/tsvr-triage-bench}
THREADS=$(nproc)
CORPUS="$WORK/corpus"
ZIPS="$WORK/zips"
IMDS="$WORK/imd"
SCAN="$BUILD/tsvr-scan"
if [ ! -f "$WORK/list.txt" ] || [ ! -f "$WORK/sigs.ndb" ]; then
  echo "collection_bench.sh: no corpus in $WORK: run bench/triage/triage_bench.sh first" >&2
  exit 2
fi
COUNT=$(grep -c . "$WORK/list.txt")

. "$(dirname "$0")/rounds.sh"

if [ ! -d "$ZIPS" ]; then
  echo "Packing the $COUNT images into zip files of 100 ..." >&2
  rm -rf "$ZIPS.tmp" "$WORK"/zip-list.* && mkdir -p "$ZIPS.tmp"
  split -l 100 -d -a 3 "$WORK/list.txt" "$WORK/zip-list."
  ls "$WORK"/zip-list.* | xargs -P "$THREADS" -I{} sh -c \
    'zip -q -j "$0/box$(basename "$1" | cut -d. -f2).zip" -@ < "$1"' "$ZIPS.tmp" {}
  mv "$ZIPS.tmp" "$ZIPS"
fi
if [ ! -d "$IMDS" ]; then
  echo "Converting the $COUNT images to ImageDisk files ..." >&2
  rm -rf "$IMDS.tmp"
  sed "s|^$CORPUS/\(.*\)\.img\$|& $IMDS.tmp/\1.imd|" "$WORK/list.txt" > "$WORK/imd-plan.txt"
  cut -d' ' -f2 "$WORK/imd-plan.txt" | xargs -n1 dirname | sort -u | xargs mkdir -p
  xargs -P "$THREADS" -L 1 sh -c 'dsktrans -itype raw -otype imd "$0" "$1" >/dev/null 2>&1' < "$WORK/imd-plan.txt"
  mv "$IMDS.tmp" "$IMDS"
fi

# Warm the page cache.
"$BUILD/bench/triage/read_members" "$THREADS" "$ZIPS" >/dev/null
"$BUILD/bench/triage/read_first_sector" "$THREADS" "$IMDS" >/dev/null

CONFIGS="$WORK/collection-configs.txt"
: > "$CONFIGS"
for j in 1 "$THREADS"; do
  echo "zip-baseline-j$j|$BUILD/bench/triage/read_members $j $ZIPS" >> "$CONFIGS"
  echo "zip-scan-j$j|$SCAN --quiet -j $j $ZIPS" >> "$CONFIGS"
  echo "imd-baseline-j$j|$BUILD/bench/triage/read_first_sector $j $IMDS" >> "$CONFIGS"
  echo "imd-scan-j$j|$SCAN --quiet -j $j $IMDS" >> "$CONFIGS"
done
run_rounds "$CONFIGS" "$ROUNDS" "$WORK/collection-rounds.txt"
med() { median "$1" "$WORK/collection-rounds.txt"; }
low() { minimum "$1" "$WORK/collection-rounds.txt"; }

CLAM="--max-scansize=4000M --max-filesize=4000M --max-files=100000 --max-recursion=16"
clam_zip=""
clam_all=""
clam_imd=""
if command -v clamscan >/dev/null; then
  # shellcheck disable=SC2086
  clam_zip=$(seconds_of "$WORK/clamscan-zip.out" clamscan -r --infected --no-summary $CLAM --database="$WORK/sigs.ndb" "$ZIPS")
  # shellcheck disable=SC2086
  clam_all=$(seconds_of "$WORK/clamscan-zip-all.out" clamscan -r --infected --no-summary --allmatch $CLAM \
    --database="$WORK/sigs.ndb" "$ZIPS")
  clam_imd=$(seconds_of "$WORK/clamscan-imd.out" clamscan -r --infected --no-summary --database="$WORK/sigs.ndb" "$IMDS")
fi

# What was planted, by image name, and the archives that hold a planted image.
cut -f1 "$WORK/planted.txt" | xargs -n1 basename | sed 's/\.img$//' | sort > "$WORK/planted-names.txt"
planted=$(grep -c . "$WORK/planted-names.txt")
archives=0
for l in "$WORK"/zip-list.*; do
  if xargs -n1 basename < "$l" | sed 's/\.img$//' | grep -qxF -f "$WORK/planted-names.txt"; then
    archives=$((archives + 1))
  fi
done
found_members() {  # output suffix: the image names tsvr-scan found, compared with those planted
  sed -n 's/: [^ ]* FOUND$//p' "$1" | sed 's|^.*[/!]||; s/\.'"$2"'$//' | sort -u > "$1.names"
  if cmp -s "$1.names" "$WORK/planted-names.txt"; then echo "all $planted"; else
    echo "$(grep -c . "$1.names" || true) of $planted ($(comm -3 "$1.names" "$WORK/planted-names.txt" | wc -l) differ)"; fi
}
ratio() { echo "$1 $2" | awk '{ if ($2 > 0) printf "%.2fx", $1 / $2; else print "-" }'; }
ips() { echo "$COUNT $1" | awk '{ printf "%.0f", $1 / $2 }'; }

# rows COLLECTION NAME BASELINE EXTENSION: the baseline's and tsvr-scan's rows of one
# collection, on one thread and on all.
rows() {
  for j in 1 "$THREADS"; do
    base=$(med "$2-baseline-j$j")
    printf '| %s | baseline: %s | %s | %s | %s | %s | 1.00x | - |\n' "$1" "$3" "$j" "$(seconds "$base")" \
      "$(seconds "$(low "$2-baseline-j$j")")" "$(ips "$base")"
    t=$(med "$2-scan-j$j")
    printf '| %s | `tsvr-scan --quiet` | %s | %s | %s | %s | %s | %s |\n' "$1" "$j" "$(seconds "$t")" \
      "$(seconds "$(low "$2-scan-j$j")")" \
      "$(ips "$t")" "$(ratio "$t" "$base")" "$(found_members "$WORK/$2-scan-j$j.out" "$4")"
  done
}

echo "$COUNT images ($planted planted) as 100 zip files of 100 and as ImageDisk files; thread counts 1 and $THREADS;" \
  "median and minimum of $ROUNDS interleaved rounds"
echo "Machine: $(machine) at the end of the rounds"
echo
echo "| collection | tool | threads | median s | min s | images/s | vs baseline | findings |"
echo "|---|---|---|---|---|---|---|---|"
rows zip zip "libarchive lists, reads each first sector" img
if [ -n "$clam_zip" ]; then
  printf '| zip | `clamscan -r` (archive limits raised, one run) | 1 | %s | - | %s | %s | %s of %s archives named |\n' \
    "$(seconds "$clam_zip")" "$(ips "$clam_zip")" "$(ratio "$clam_zip" "$(med zip-baseline-j1)")" \
    "$(grep -c FOUND "$WORK/clamscan-zip.out" || true)" "$archives"
  printf '| zip | `clamscan -r --allmatch` (archive limits raised, one run) | 1 | %s | - | %s | %s | %s archives named |\n' \
    "$(seconds "$clam_all")" "$(ips "$clam_all")" "$(ratio "$clam_all" "$(med zip-baseline-j1)")" \
    "$(sed -n 's/: [^ ]* FOUND$//p' "$WORK/clamscan-zip-all.out" | sort -u | grep -c . || true)"
fi
rows ImageDisk imd "open, read the first 512 bytes" imd
if [ -n "$clam_imd" ]; then
  printf '| ImageDisk | `clamscan -r` (one run) | 1 | %s | - | %s | %s | %s of %s |\n' "$(seconds "$clam_imd")" "$(ips "$clam_imd")" \
    "$(ratio "$clam_imd" "$(med imd-baseline-j1)")" "$(grep -c FOUND "$WORK/clamscan-imd.out" || true)" "$planted"
fi
if [ -n "$clam_zip" ]; then
  echo
  echo "clamscan's time over tsvr-scan's on the zip files: $(ratio "$clam_zip" "$(med zip-scan-j1)") (1 thread)" \
    "and $(ratio "$clam_zip" "$(med "zip-scan-j$THREADS")") ($THREADS threads) as clamscan runs by default;" \
    "$(ratio "$clam_all" "$(med zip-scan-j1)") and $(ratio "$clam_all" "$(med "zip-scan-j$THREADS")") with --allmatch"
fi
