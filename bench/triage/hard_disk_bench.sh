#!/bin/sh
# SPDX-License-Identifier: MIT
# The hard-disk benchmark: COUNT sparse hard-disk images of 20 MB to 2 GB (sfdisk,
# mkfs.fat --offset and install-mbr; one FAT16 partition, or two with an extended
# partition and a logical one; every 20th with NYB in its master boot record and the
# original in sector 6) triaged by tsvr-scan beside COUNT 1.44 MB diskette images
# (mkfs.fat; every 20th with NYB's signature), and the read baseline of the triage
# benchmark (open, read the first sector) on each corpus. Median and minimum of ROUNDS
# interleaved rounds. Then a 2 TB sparse qcow2 disk (and the same disk raw) beside one
# diskette image: tsvr-scan started on each 20 times, the time of one run.
#
# Usage: bench/triage/hard_disk_bench.sh BUILD_DIR [COUNT [ROUNDS]]
set -eu
BUILD=$(cd "${1:-build}" && pwd)
COUNT=${2:-10000}
ROUNDS=${3:-5}
WORK=${TSVR_BENCH_DIR:-/tmp/tsvr-triage-bench}/hard-disks
THREADS=$(nproc)
SCAN="$BUILD/tsvr-scan"
BASE="$BUILD/bench/triage/read_first_sector"
MAKE="$BUILD/bench/triage/make_corpus"

. "$(dirname "$0")/rounds.sh"

# template NAME MEGABYTES LAYOUT: a partitioned disk; LAYOUT one (a FAT16 partition) or
# two (FAT16, then an extended partition holding a FAT16 logical one).
template() {
  path="$WORK/templates/$1.img"
  rm -f "$path" && truncate -s "$2M" "$path"
  if [ "$3" = one ]; then
    printf 'label: dos\n,,6,*\n' | sfdisk -q "$path"
  else
    printf 'label: dos\n,%sM,6,*\n,,5\n,,6\n' $(($2 / 2)) | sfdisk -q "$path"
  fi
  sfdisk -d "$path" | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\), type=6.*/\1 \2/p' |
    while read -r start size; do
      # The smallest clusters FAT16 allows, so that small partitions are FAT16 too.
      spc=1
      while [ $((size / spc)) -ge 65500 ]; do spc=$((spc * 2)); done
      mkfs.fat --offset "$start" -F 16 -s $spc "$path" $((size / 2)) >/dev/null 2>&1
    done
  install-mbr "$path"
}

if [ ! -f "$WORK/disks.planted" ] || [ "$(find "$WORK/disks" -name "*.img" 2>/dev/null | wc -l)" != "$COUNT" ]; then
  echo "Making $COUNT hard-disk images and $COUNT diskette images in $WORK ..." >&2
  rm -rf "$WORK" && mkdir -p "$WORK/templates"
  for mb in 20 40 100 250 500 1000 2000; do
    template "one-$mb" $mb one
    template "two-$mb" $mb two
  done
  mkfs.fat -C -i 5EED0001 "$WORK/templates/diskette.img" 1440 >/dev/null
  "$MAKE" --copies "$COUNT" "$WORK/disks" "$WORK/disks.planted" "$WORK"/templates/one-*.img "$WORK"/templates/two-*.img
  "$MAKE" --copies "$COUNT" "$WORK/diskettes" "$WORK/diskettes.planted" "$WORK/templates/diskette.img"
  # A 2 TB disk: two FAT32 partitions, as a sparse raw file and as a qcow2.
  truncate -s 2T "$WORK/big.img"
  printf 'label: dos\n,1T,c,*\n,,c\n' | sfdisk -q "$WORK/big.img" 2>/dev/null
  mkfs.fat --offset 2048 -F 32 "$WORK/big.img" 1073741824 >/dev/null
  install-mbr "$WORK/big.img"
  qemu-img convert -O qcow2 "$WORK/big.img" "$WORK/big.qcow2"
  cp "$WORK/diskettes/d00/img000000.img" "$WORK/one.img"
fi

# Warm the page cache.
"$BASE" "$THREADS" "$WORK/disks" >/dev/null
"$BASE" "$THREADS" "$WORK/diskettes" >/dev/null

CONFIGS="$WORK/configs.txt"
: > "$CONFIGS"
for j in 1 "$THREADS"; do
  for c in diskettes disks; do
    echo "$c-baseline-j$j|$BASE $j $WORK/$c" >> "$CONFIGS"
    echo "$c-scan-j$j|$SCAN --quiet -j $j $WORK/$c" >> "$CONFIGS"
  done
done
run_rounds "$CONFIGS" "$ROUNDS" "$WORK/rounds.txt"
med() { median "$1" "$WORK/rounds.txt"; }
low() { minimum "$1" "$WORK/rounds.txt"; }
ratio() { echo "$1 $2" | awk '{ if ($2 > 0) printf "%.2fx", $1 / $2; else print "-" }'; }
ips() { echo "$COUNT $1" | awk '{ printf "%.0f", $1 / $2 }'; }
# The images found, beside those planted.
found() {
  sed -n 's/: NYB FOUND$//p' "$1" | sort > "$1.found"
  cut -f1 "$2" | sort > "$1.planted"
  if cmp -s "$1.found" "$1.planted"; then echo "all $(grep -c . "$1.planted")"; else
    echo "$(grep -c . "$1.found" || true) of $(grep -c . "$1.planted")"; fi
}

echo "$COUNT hard-disk images of 20 MB to 2 GB and $COUNT diskette images; thread counts 1 and $THREADS;" \
  "median and minimum of $ROUNDS interleaved rounds"
echo "Allocated on disk: hard disks $(du -sh "$WORK/disks" | cut -f1), diskettes $(du -sh "$WORK/diskettes" | cut -f1);" \
  "apparent size of the hard disks $(du -sh --apparent-size "$WORK/disks" | cut -f1)"
echo "Machine: $(machine) at the end of the rounds"
echo
echo "| corpus | tool | threads | median s | min s | images/s | vs its baseline | vs the diskettes | found |"
echo "|---|---|---|---|---|---|---|---|---|"
for j in 1 "$THREADS"; do
  for c in diskettes disks; do
    label=$([ "$c" = disks ] && echo "hard disks" || echo diskettes)
    b=$(med "$c-baseline-j$j")
    printf '| %s | baseline: open, read sector 0 | %s | %s | %s | %s | 1.00x | - | - |\n' "$label" "$j" \
      "$(seconds "$b")" "$(seconds "$(low "$c-baseline-j$j")")" "$(ips "$b")"
    t=$(med "$c-scan-j$j")
    printf '| %s | `tsvr-scan --quiet` | %s | %s | %s | %s | %s | %s | %s |\n' "$label" "$j" "$(seconds "$t")" \
      "$(seconds "$(low "$c-scan-j$j")")" "$(ips "$t")" "$(ratio "$t" "$b")" \
      "$(ratio "$t" "$(med "diskettes-scan-j$j")")" "$(found "$WORK/$c-scan-j$j.out" "$WORK/$c.planted")"
  done
done

echo
echo "One image, tsvr-scan started 20 times a round on each, the time of one run:"
echo
: > "$CONFIGS"
echo "one-diskette|-n 20 $SCAN $WORK/one.img" >> "$CONFIGS"
echo "big-raw|-n 20 $SCAN $WORK/big.img" >> "$CONFIGS"
echo "big-qcow2|-n 20 $SCAN $WORK/big.qcow2" >> "$CONFIGS"
run_rounds "$CONFIGS" "$ROUNDS" "$WORK/one-rounds.txt"
echo "| image | file on disk | median ms | min ms | vs the diskette |"
echo "|---|---|---|---|---|"
ms() { echo "$1" | awk '{ printf "%.2f", $1 * 1000 }'; }
for n in one-diskette big-raw big-qcow2; do
  case $n in one-diskette) f="$WORK/one.img" ;; big-raw) f="$WORK/big.img" ;; *) f="$WORK/big.qcow2" ;; esac
  m=$(median "$n" "$WORK/one-rounds.txt")
  printf '| %s (%s) | %s | %s | %s | %s |\n' "$(basename "$f")" "$(du -h --apparent-size "$f" | cut -f1)" \
    "$(du -h "$f" | cut -f1)" "$(ms "$m")" "$(ms "$(minimum "$n" "$WORK/one-rounds.txt")")" \
    "$(ratio "$m" "$(median one-diskette "$WORK/one-rounds.txt")")"
done
