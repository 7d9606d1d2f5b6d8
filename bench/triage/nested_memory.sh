#!/bin/sh
# SPDX-License-Identifier: MIT
# Peak memory of tsvr-scan on archives nested to make memory multiply, each around one
# infected diskette:
#   tar.gz  a .tar.gz of about a megabyte holding six plain tars one in another, each
#           about 250 MB;
#   tar.xz  six .tar.xz nested, each compressed by xz -9 (a 64 MiB dictionary), its
#           100 MB of zeros before the level inside, so that every level's decoder
#           has filled its dictionary when the next one starts;
#   7z      four 7z nested, the inner three stored (about 100 MB each: a 7z is read by
#           seeking, so an inner one is held in memory);
#   1g.7z   a 7z of 150 KB made by hand: one LZMA folder declaring a 1 GiB dictionary,
#           1 GiB of zeros in it and then the diskette, so that a decoder taking the
#           dictionary fills it whole before it reaches the diskette (refused);
#   240m.7z the same declaring 240 MiB, which one input may hold (with a large share).
# Each is run alone at -j 1, and four of it at -j 4 and -j 16, under /usr/bin/time.
# Peak memory must stay under 1 GB whatever the input and -j; where a bound is met the
# diskette's line says so instead of its finding.
#
# Usage: bench/triage/nested_memory.sh BUILD_DIR
# The inputs are made once in $TSVR_NESTED_DIR (default /tmp/tsvr-nested-bench).
set -eu
BUILD=$(cd "${1:-build}" && pwd)
WORK=${TSVR_NESTED_DIR:-/tmp/tsvr-nested-bench}
SCAN="$BUILD/tsvr-scan"
PATH=$PATH:/usr/sbin:/sbin

mkdir -p "$WORK"
cd "$WORK"
if [ ! -f made ]; then
  echo "Making the nested archives in $WORK ..." >&2
  rm -f d.img && mkfs.fat -C -F 12 -i 1234ABCD d.img 1440 >/dev/null
  "$BUILD/tools/tsvr-demo-disk" d.img >/dev/null
  # Tars nested six deep without ever writing them out: the stream of each level is
  # made on the fly, its size known beforehand (the member's header says it).
  python3 - <<'PY'
import subprocess, tarfile

PAD = 248 << 20
image = open("d.img", "rb").read()

def padded(n):
    return (n + 511) // 512 * 512

def tar_size(members):
    return sum(512 + padded(size) for _, size, _ in members) + 1024

def level(depth):
    """(members, size): level 1 holds the image and zeros, each above it the one below."""
    if depth == 1:
        members = [("d.img", len(image), lambda out: out.write(image)),
                   ("pad.bin", PAD, lambda out: zeros(out, PAD))]
    else:
        inner, size = level(depth - 1)
        members = [("level%d.tar" % (depth - 1), size, lambda out: write_tar(out, inner))]
    return members, tar_size(members)

def zeros(out, n):
    block = bytes(1 << 20)
    while n:
        out.write(block[:min(n, len(block))])
        n -= min(n, len(block))

class Collect:
    def __init__(self):
        self.parts = []
    def write(self, b):
        self.parts.append(bytes(b))

def tar_bytes(members):
    out = Collect()
    write_tar(out, members)
    return out.parts

def write_tar(out, members):
    for name, size, write in members:
        info = tarfile.TarInfo(name)
        info.size = size
        out.write(info.tobuf(format=tarfile.USTAR_FORMAT))
        write(out)
        out.write(bytes(padded(size) - size))
    out.write(bytes(1024))

members, _ = level(6)
with open("nested.tar.gz", "wb") as f:
    p = subprocess.Popen(["gzip", "-1"], stdin=subprocess.PIPE, stdout=f)
    write_tar(p.stdin, members)
    p.stdin.close()
    p.wait()

# xz in xz: each level 100 MB of zeros and then its inner file, by xz -9, so that every
# level's dictionary is full before the next level is reached.
inner_name, inner = "d.img", image
for depth in range(1, 7):
    pad = 100 << 20
    members = [("pad.bin", pad, lambda out, n=pad: zeros(out, n)),
               (inner_name, len(inner), lambda out, b=inner: out.write(b))]
    p = subprocess.run(["xz", "-9", "-T1", "-c"], input=b"".join(tar_bytes(members)), stdout=subprocess.PIPE)
    inner_name, inner = "level%d.tar.xz" % depth, p.stdout
open("nested.tar.xz", "wb").write(inner)
PY
  # 7z in 7z, four deep: the inner three stored (about 100 MB each, which a 7z reader
  # must hold to seek in), the outer one compressed.
  head -c 100000000 /dev/zero > pad.bin
  7z a -bd -bso0 -mx=0 l1.7z d.img pad.bin
  for i in 2 3; do 7z a -bd -bso0 -mx=0 "l$i.7z" "l$((i - 1)).7z"; done
  7z a -bd -bso0 -mx=1 nested.7z l3.7z
  rm -f l?.7z pad.bin
  for kind in tar.gz tar.xz 7z; do
    for i in 1 2 3 4; do ln -f "nested.$kind" "copy$i.$kind"; done
  done
  touch made
fi
if [ ! -f made-7z-dictionary ]; then
  echo "Making the 7z archives that declare large dictionaries in $WORK ..." >&2
  # 7z's headers laid out by hand around a raw LZMA stream (lc 3, lp 0, pb 2, as the
  # coder's properties say) of 1 GiB of zeros and the diskette, coded with a small
  # dictionary: a decoder given a larger one reads the stream all the same.
  python3 - <<'PY'
import lzma, struct, zlib

def num(n):
    extra = 0
    while extra < 8 and n >= 1 << (7 * (extra + 1)):
        extra += 1
    first = 0xFF if extra == 8 else ((0xFF00 >> extra) & 0xFF) | (n >> (8 * extra))
    return bytes([first]) + (n & ((1 << (8 * extra)) - 1)).to_bytes(extra, "little")

image = open("d.img", "rb").read()
zeros = 1 << 30
c = lzma.LZMACompressor(format=lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 20, "preset": 0}])
block = bytes(1 << 20)
packed = b"".join(c.compress(block) for _ in range(zeros >> 20)) + c.compress(image) + c.flush()
names = b"".join(n.encode("utf-16-le") + b"\0\0" for n in ("zeros.bin", "d.img"))
for name, dictionary in (("nested.1g.7z", 1 << 30), ("nested.240m.7z", 240 << 20)):
    coder = b"\x23\x03\x01\x01\x05\x5d" + dictionary.to_bytes(4, "little")
    streams = (b"\x06" + num(0) + num(1) + b"\x09" + num(len(packed)) + b"\x00"
               + b"\x07\x0b" + num(1) + b"\x00" + num(1) + coder + b"\x0c" + num(zeros + len(image)) + b"\x00"
               + b"\x08\x0d" + num(2) + b"\x09" + num(zeros) + b"\x00" + b"\x00")
    header = (b"\x01\x04" + streams + b"\x05" + num(2) + b"\x11" + num(len(names) + 1) + b"\x00" + names
              + b"\x00\x00")
    start = struct.pack("<QQI", len(packed), len(header), zlib.crc32(header))
    with open(name, "wb") as f:
        f.write(b"7z\xbc\xaf\x27\x1c\x00\x04" + struct.pack("<I", zlib.crc32(start)) + start + packed + header)
PY
  for kind in 1g.7z 240m.7z; do
    for i in 1 2 3 4; do ln -f "nested.$kind" "copy$i.$kind"; done
  done
  touch made-7z-dictionary
fi

ls -l nested.tar.gz nested.tar.xz nested.7z nested.1g.7z nested.240m.7z | awk '{ printf "%-16s %10d bytes\n", $9, $5 }'
printf '%-12s %-5s %12s %8s  %s\n' input jobs "peak memory" seconds "the line of the diskette"
for kind in tar.gz tar.xz 7z 1g.7z 240m.7z; do
  for run in "1 nested.$kind" "4 copy1.$kind copy2.$kind copy3.$kind copy4.$kind" \
             "16 copy1.$kind copy2.$kind copy3.$kind copy4.$kind"; do
    # shellcheck disable=SC2086
    set -- $run
    jobs=$1
    shift
    /usr/bin/time -f '%M %e' -o time.txt "$SCAN" -j "$jobs" --no-summary "$@" > out.txt 2>&1 || true
    read -r kb seconds <<EOF
$(tail -1 time.txt)
EOF
    # The diskette's line, or the error that stopped the walk before it.
    line=$(grep -m1 -E 'd\.img|ERROR' out.txt | sed 's/^[^!]*!//')
    printf '%-12s %-5s %9d MB %8s  %s\n' "$kind" "$jobs" $((kb / 1024)) "$seconds" "$line"
  done
done
