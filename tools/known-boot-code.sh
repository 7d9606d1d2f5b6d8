#!/bin/bash
# SPDX-License-Identifier: MIT
# Prints scan/known_boot_code_table.h: the boot sectors that free formatters and boot
# loaders write on a diskette, made here with the real tools, with the bytes that their
# installers patch (parameter block, volume id and label, sector addresses) left out.
#
#   tools/known-boot-code.sh > scan/known_boot_code_table.h
#
# Needs dosfstools, mtools, syslinux, grub-legacy, grub-pc-bin and memtest86+. Each
# boot sector is made many times over (every diskette size, random volume ids and
# labels, files placed before the loader's own so that its sector addresses move); the
# script stops when two of them differ outside the bytes it leaves out, so a new version
# of a tool that patches something else is noticed here and not in the field.
set -euo pipefail

STAGE1=${STAGE1:-/usr/lib/grub/x86_64-pc/stage1}
STAGE2=${STAGE2:-/usr/lib/grub/x86_64-pc/stage2}
GRUB2_BOOT=${GRUB2_BOOT:-/usr/lib/grub/i386-pc/boot.img}
MEMTEST_DIR=${MEMTEST_DIR:-/boot}

for tool in mkfs.fat mformat mcopy mmd syslinux grub python3; do
  command -v "$tool" >/dev/null || { echo "known-boot-code.sh: $tool is missing" >&2; exit 1; }
done
for f in "$STAGE1" "$STAGE2" "$GRUB2_BOOT" "$MEMTEST_DIR/memtest86+ia32.bin" "$MEMTEST_DIR/memtest86+x64.bin"; do
  [ -r "$f" ] || { echo "known-boot-code.sh: $f is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sizes="160 180 320 360 720 1200 1440 2880"
loader_sizes="360 720 1200 1440 2880"  # the loaders' files do not fit on smaller ones
n=0

# save KIND IMAGE: keeps the image's boot sector as one more sample of KIND.
save() { n=$((n + 1)); mkdir -p "$work/$1"; dd if="$2" of="$work/$1/$n.bin" bs=512 count=1 status=none; }
serial() { printf '%08X' $(( (RANDOM << 17 ^ RANDOM << 2 ^ RANDOM) & 0xFFFFFFFF )); }
blank() { dd if=/dev/zero of="$1" bs=1k count="$2" status=none; }
# A file of a few clusters, so that the next file lands further into the diskette.
junk() { head -c $(( (RANDOM % 40 + 1) * 1024 )) /dev/urandom > "$work/junk"; mcopy -i "$1" "$work/junk" ::JUNK.BIN; }

mkfs_image() {  # IMAGE KB [LABEL]
  rm -f "$1"
  mkfs.fat -C -F 12 -i "$(serial)" ${3:+-n "$3"} "$1" "$2" >/dev/null
}
mformat_image() {  # IMAGE KB [LABEL]
  blank "$1" "$2"
  mformat -i "$1" -f "$2" -N "$(serial)" ${3:+-v "$3"} ::
}

img=$work/d.img
for kb in $sizes; do
  for label in "" "!LABEL" "BOX 17"; do
    mkfs_image "$img" "$kb" "$label" && save mkfs "$img"
    mformat_image "$img" "$kb" "$label" && save mformat "$img"
    # mformat -B takes the boot code of another sector and patches the parameter block.
    mkfs_image "$work/src.img" 1440 && blank "$img" "$kb" &&
      mformat -i "$img" -f "$kb" -B "$work/src.img" :: && save mkfs "$img"
  done
done
for kb in $loader_sizes; do
  for label in "" "!LABEL" "BOX 17"; do
    for formatter in mkfs_image mformat_image; do
      $formatter "$img" "$kb" "$label"
      [ -n "$label" ] && junk "$img"
      syslinux --install "$img" || exit 1
      save syslinux "$img"
      cp "$work/syslinux/$n.bin" "$work/sys.bin"
      blank "$img" "$kb" && mformat -i "$img" -f "$kb" -B "$work/sys.bin" :: && save syslinux "$img"
    done
    mkfs_image "$img" "$kb" "$label"
    [ -n "$label" ] && junk "$img"
    mmd -i "$img" ::/boot ::/boot/grub
    mcopy -i "$img" "$STAGE1" "$STAGE2" ::/boot/grub/
    printf 'device (fd0) %s\nroot (fd0)\nsetup (fd0)\nquit\n' "$img" |
      grub --batch --no-floppy --device-map=/dev/null >"$work/grub.log" 2>&1
    grep -q succeeded "$work/grub.log" || { cat "$work/grub.log" >&2; exit 1; }
    save grub-legacy "$img"
    # grub-bios-setup on a diskette: the diskette's parameter block, the first sector
    # of core.img, and the boot drive byte; the floppy probe code stays.
    mkfs_image "$img" "$kb" "$label"
    python3 - "$img" "$GRUB2_BOOT" "$RANDOM" <<'EOF'
import sys
img, boot, sector = sys.argv[1], open(sys.argv[2], 'rb').read(), int(sys.argv[3])
with open(img, 'r+b') as f:
    old = bytearray(f.read(512))
    new = bytearray(boot)
    new[3:0x5A] = old[3:0x5A]
    new[0x5C:0x64] = sector.to_bytes(8, 'little')
    f.seek(0)
    f.write(new)
EOF
    save grub2 "$img"
  done
done
for arch in ia32 x64; do
  for kb in 720 1440; do
    blank "$img" "$kb"
    dd if="$MEMTEST_DIR/memtest86+$arch.bin" of="$img" conv=notrunc status=none
    save "memtest-$arch" "$img"
  done
done

python3 - "$work" <<'EOF'
import glob, os, sys
work = sys.argv[1]
# kind, name, the bytes [from, to) that the installers patch, why.
entries = [
    ("mkfs", "mkfs.fat 4.2", [(3, 62)], "parameter block, volume id and label"),
    ("mformat", "mformat 4.0.32", [(3, 62), (0x1BE, 0x1CE)],
     "parameter block, volume id and label; the partition entry that describes the geometry"),
    ("syslinux", "SYSLINUX 6.04", [(3, 0x5A), (0x11A, 0x11E), (0x120, 0x124)],
     "parameter block and the formatter's code it leaves behind; the sector of LDLINUX.SYS"),
    ("grub-legacy", "GRUB Legacy 0.97", [(3, 0x3E), (0x40, 0x4A)],
     "parameter block; boot drive, LBA mode, address, sector and segment of stage2"),
    ("grub2", "GRUB 2.06", [(3, 0x5A), (0x5C, 0x65), (0x66, 0x68)],
     "parameter block; sector of core.img, boot drive and the floppy check a hard disk gets"),
    ("memtest-ia32", "memtest86+ 6.10", [], "written as it is shipped"),
    ("memtest-x64", "memtest86+ 6.10 x64", [], "written as it is shipped"),
]
print("// SPDX-License-Identifier: MIT")
print("// The boot sectors of free formatters and boot loaders, as Debian 12 ships them.")
print("// Generated by tools/known-boot-code.sh from the real tools; do not edit by hand.")
print("// Bytes in the ranges left out are zero here and never compared.")
print("#pragma once")
print()
print('#include "scan/known_boot_code.h"')
print()
print("namespace tsvr {")
print()
print("inline constexpr KnownBootCodeEntry kKnownBootCodeTable[] = {")
for kind, name, skip, why in entries:
    samples = [open(p, "rb").read() for p in sorted(glob.glob(os.path.join(work, kind, "*.bin")))]
    if not samples:
        sys.exit(f"known-boot-code.sh: no sample of {kind}")
    left_out = [any(a <= i < b for a, b in skip) for i in range(512)]
    ref = bytearray(samples[0])
    for s in samples[1:]:
        bad = [i for i in range(512) if s[i] != ref[i] and not left_out[i]]
        if bad:
            sys.exit(f"known-boot-code.sh: {kind} differs outside the bytes left out at {bad}")
    for i in range(512):
        if left_out[i]:
            ref[i] = 0
    ranges = ", ".join(f"{{0x{a:03X}, 0x{b:03X}}}" for a, b in skip)
    print(f"    // {len(samples)} samples; left out: {why}.")
    print(f'    {{"{name}", {len(skip)}, {{{{{ranges}}}}},')
    hexes = ref.hex()
    for row in range(0, 1024, 64):
        end = "}," if row == 960 else ""
        print(f'     "{hexes[row:row + 64]}"{end}')
print("};")
print()
print("}  // namespace tsvr")
EOF
