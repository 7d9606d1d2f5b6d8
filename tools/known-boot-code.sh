#!/bin/bash
# SPDX-License-Identifier: MIT
# Prints scan/known_boot_code_table.h: the digests of the boot code that DOS-era systems,
# free formatters and boot loaders write on diskettes, and of the master boot records of
# the tools people use on hard disks, with the bytes each digest covers.
#
#   tools/known-boot-code.sh > scan/known_boot_code_table.h
#
# The free tools' boot sectors are made here with the real tools (dosfstools, mtools,
# syslinux, grub-legacy, grub-pc-bin, memtest86+, mbr, fdisk), many times over: every
# diskette size, random volume ids and labels, every installer option that changes the
# code, files placed before the loader's own so that its sector addresses move, hard
# disks with random partition tables and disk signatures. The script stops when two of
# them differ outside the bytes it leaves out, so a new version of a tool that patches
# something else is noticed here and not in the field.
#
# The systems' boot sectors (DOS 1.x to 7.0, Compaq DOS, OS/2 1.x, the disks of
# Windows 1.x and 2.x, and the images that the PCjs archive rebuilt from files) come from
# sector 0 of real disk images in BOOTCODE (default: ../shared/bootcode beside the source
# tree; see its README). Only names, ranges and digests reach the table, never the bytes.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
BOOTCODE=${BOOTCODE:-$root/../shared/bootcode}
STAGE1=${STAGE1:-/usr/lib/grub/x86_64-pc/stage1}
STAGE2=${STAGE2:-/usr/lib/grub/x86_64-pc/stage2}
FAT_STAGE1_5=${FAT_STAGE1_5:-/usr/lib/grub/x86_64-pc/fat_stage1_5}
GRUB2_BOOT=${GRUB2_BOOT:-/usr/lib/grub/i386-pc/boot.img}
MEMTEST_DIR=${MEMTEST_DIR:-/boot}
SYSLINUX_MBR=${SYSLINUX_MBR:-/usr/lib/syslinux/mbr}

for tool in mkfs.fat mformat mcopy mmd syslinux grub install-mbr sfdisk python3; do
  command -v "$tool" >/dev/null || { echo "known-boot-code.sh: $tool is missing" >&2; exit 1; }
done
for f in "$STAGE1" "$STAGE2" "$FAT_STAGE1_5" "$GRUB2_BOOT" "$MEMTEST_DIR/memtest86+ia32.bin" \
         "$MEMTEST_DIR/memtest86+x64.bin" "$SYSLINUX_MBR/mbr.bin" "$BOOTCODE/diskette" "$BOOTCODE/mbr"; do
  [ -r "$f" ] || { echo "known-boot-code.sh: $f is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sizes="160 180 320 360 720 1200 1440 2880"
n=0

# save KIND IMAGE: keeps the image's sector 0 as one more sample of KIND.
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
# A 20 MB hard disk with one FAT16 partition at a random place and a random disk
# signature, the table sfdisk writes.
hard_disk() {  # IMAGE
  rm -f "$1"
  truncate -s 20M "$1"
  printf 'label: dos\nlabel-id: 0x%s\nstart=%d, type=6, bootable\n' "$(serial)" $(( 63 + RANDOM % 2000 )) |
    sfdisk -q "$1" >/dev/null
}
# grub-bios-setup (grub-pc, which cannot stand beside grub-legacy) writes boot.img over
# sector 0 keeping the old sector's parameter block area, patching the sector of
# core.img and the boot drive, and, on a hard disk, the disk signature and partition
# table and two NOPs over the floppy check: done here by hand.
grub2_setup() {  # IMAGE hd|fd
  python3 - "$1" "$GRUB2_BOOT" "$RANDOM" "$2" <<'EOF'
import sys
img, boot, sector, kind = sys.argv[1], open(sys.argv[2], 'rb').read(), int(sys.argv[3]), sys.argv[4]
with open(img, 'r+b') as f:
    old = bytearray(f.read(512))
    new = bytearray(boot)
    new[3:0x5A] = old[3:0x5A]
    new[0x5C:0x64] = sector.to_bytes(8, 'little')
    new[0x64] = 0xFF
    if kind == 'hd':
        new[0x66:0x68] = b'\x90\x90'
        new[0x1B8:0x1FE] = old[0x1B8:0x1FE]
    f.seek(0)
    f.write(new)
EOF
}
grub_legacy() {  # IMAGE DEVICE ROOT SETUP: a setup command as a user types it at grub's prompt
  printf 'device %s %s\nroot %s\n%s %s\nquit\n' "$2" "$1" "$3" "$4" "$2" |
    grub --batch --no-floppy --device-map=/dev/null >"$work/grub.log" 2>&1
  grep -q succeeded "$work/grub.log" || { cat "$work/grub.log" >&2; exit 1; }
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
  # syslinux --install: --raid changes one byte of the code, --stupid and --directory
  # none; on the smallest diskettes the files do not fit, but the boot sector is written.
  for formatter in mkfs_image mformat_image; do
    for options in "" "-s" "-r" "-s -r" "-d /boot" "-d /boot -s" "-d /boot -r" "-d /boot -s -r"; do
      label=$( ((RANDOM % 2)) && echo "BOX 17" || true)
      $formatter "$img" "$kb" "$label"
      [ -n "$label" ] && [ "$kb" -gt 360 ] && junk "$img"
      case "$options" in -d*) mmd -i "$img" ::/boot ;; esac
      # shellcheck disable=SC2086
      syslinux --install $options "$img" 2>/dev/null || true
      case "$options" in *-r*) kind=syslinux-raid ;; *) kind=syslinux ;; esac
      save "$kind" "$img"
      cp "$work/$kind/$n.bin" "$work/sys.bin"
      blank "$img" "$kb" && mformat -i "$img" -f "$kb" -B "$work/sys.bin" :: && save "$kind" "$img"
    done
  done
done
for kb in 360 720 1200 1440 2880; do  # GRUB's files do not fit on smaller ones
  for label in "" "!LABEL" "BOX 17"; do
    for setup in "setup" "setup --force-lba"; do
      mkfs_image "$img" "$kb" "$label"
      [ -n "$label" ] && junk "$img"
      mmd -i "$img" ::/boot ::/boot/grub
      mcopy -i "$img" "$STAGE1" "$STAGE2" ::/boot/grub/
      grub_legacy "$img" "(fd0)" "(fd0)" "$setup"
      save grub-legacy "$img"
    done
    mkfs_image "$img" "$kb" "$label"
    grub2_setup "$img" fd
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

# Master boot records.
hd=$work/hd.img
for i in 1 2 3 4 5 6; do
  # install-mbr: its settings (default partition, boot options, keys that interrupt,
  # timeout, BIOS drive) and, with its Y2K fix, the month and year it last saw.
  parts=$(( RANDOM % 4 + 1 ))
  settings=(-p "$parts" -e "$(printf '1234FA' | fold -w1 | shuf | head -n $(( RANDOM % 6 + 1 )) | tr -d '\n')$parts"
            -i "$(printf 'a\nk\ns\nn\nks\n' | shuf -n1)" -t $(( RANDOM % 1000 )) -d $(( 128 + RANDOM % 4 )))
  hard_disk "$hd" && install-mbr --force "${settings[@]}" "$hd" && save install-mbr "$hd"
  hard_disk "$hd" && install-mbr --force -yu "${settings[@]}" "$hd" && save install-mbr-y2k "$hd"
  # SYSLINUX's MBRs are copied with dd: 440 bytes, before the disk signature. altmbr's
  # last byte names the partition it boots, which the user writes.
  for bin in "$SYSLINUX_MBR"/*.bin "$SYSLINUX_MBR"/extra/*.bin; do
    name=$(basename "$bin" .bin)
    cp "$bin" "$work/code.bin"
    case "$name" in
      altmbr*) printf "\\x$(printf %02x "$parts")" | dd of="$work/code.bin" bs=1 seek=439 conv=notrunc status=none ;;
    esac
    hard_disk "$hd"
    dd if="$work/code.bin" of="$hd" bs=440 count=1 conv=notrunc status=none
    save "syslinux-$name" "$hd"
  done
  hard_disk "$hd" && grub2_setup "$hd" hd && save grub2-mbr "$hd"
  # GRUB Legacy with its files in the FAT partition, with and without fat_stage1_5
  # embedded after the MBR.
  for embed in no yes; do
    hard_disk "$hd"
    start=$(sfdisk -d "$hd" | sed -n 's/.*start= *\([0-9]*\).*/\1/p')
    mkfs.fat -F 16 --offset "$start" "$hd" $(( (40960 - start) / 2 )) >/dev/null
    mmd -i "$hd@@$((start * 512))" ::/boot ::/boot/grub
    mcopy -i "$hd@@$((start * 512))" "$STAGE1" "$STAGE2" ::/boot/grub/
    [ "$embed" = yes ] && mcopy -i "$hd@@$((start * 512))" "$FAT_STAGE1_5" ::/boot/grub/
    grub_legacy "$hd" "(hd0)" "(hd0,0)" setup
    save grub-legacy-mbr "$hd"
  done
done

python3 - "$work" "$BOOTCODE" <<'EOF'
import glob, hashlib, os, sys
work, bootcode = sys.argv[1], sys.argv[2]
MBR_TABLE = (0x1B8, 0x1FE)  # disk signature, two bytes beside it, partition table

# The free tools' samples made above: kind, name, how they were made, the bytes [from, to)
# that the installers patch, and what those are. Everything else is compared, the jump
# and the trailer included; on a hard disk the partition table never is.
TOOLS = [
    ("mkfs", "mkfs.fat 4.2", "mkfs.fat, and mformat -B over it", [(2, 62)],
     "parameter block, volume id and label"),
    ("mformat", "mtools 3.9.9 to 4.0.32", "mformat", [(2, 62), (0x1BE, 0x1CE)],
     "parameter block, volume id and label; the partition entry that describes the geometry"),
    ("syslinux", "SYSLINUX 6.04", "syslinux --install, -s, -d DIR, and mformat -B over it",
     [(2, 0x5A), (0x11A, 0x11E), (0x120, 0x124)],
     "parameter block and the formatter's code it leaves behind; the sector of LDLINUX.SYS"),
    ("syslinux-raid", "SYSLINUX 6.04", "syslinux --install -r (a failed boot tries the next device), "
     "-s, -d DIR, and mformat -B over it", [(2, 0x5A), (0x11A, 0x11E), (0x120, 0x124)],
     "parameter block and the formatter's code it leaves behind; the sector of LDLINUX.SYS"),
    ("grub-legacy", "GRUB Legacy 0.97", "setup (fd0), with and without --force-lba", [(2, 0x3E), (0x40, 0x4A)],
     "parameter block; boot drive, LBA mode, address, sector and segment of stage2"),
    ("grub2", "GRUB 2.06", "boot.img as grub-bios-setup writes it on a diskette",
     [(2, 0x5A), (0x5C, 0x65), (0x66, 0x68)],
     "parameter block; sector of core.img, boot drive and the floppy check a hard disk gets"),
    ("memtest-ia32", "memtest86+ 6.10", "memtest86+ia32.bin written to a diskette", [], "nothing"),
    ("memtest-x64", "memtest86+ 6.10 x64", "memtest86+x64.bin written to a diskette", [], "nothing"),
]
MBR_TOOLS = [
    ("install-mbr", "install-mbr 1.2.1", "install-mbr", [(0x1AE, 0x1B3)],
     "boot options, default partition, interrupt keys, timeout and BIOS drive"),
    ("install-mbr-y2k", "install-mbr 1.2.1", "install-mbr --y2kbug", [(0x1AB, 0x1B3)],
     "the month and year it last saw; boot options, default partition, interrupt keys, timeout, BIOS drive"),
] + [
    (f"syslinux-{b}", f"SYSLINUX 6.04 {b}.bin", f"{b}.bin copied before the disk signature",
     [(0x1B7, 0x1B8)] if b.startswith("altmbr") else [],
     "the partition it boots, which the user writes" if b.startswith("altmbr") else "nothing")
    for b in ["mbr", "mbr_c", "mbr_f", "altmbr", "altmbr_c", "altmbr_f", "gptmbr", "gptmbr_c", "gptmbr_f"]
] + [
    ("grub2-mbr", "GRUB 2.06", "boot.img as grub-bios-setup writes it on a hard disk",
     [(2, 0x5A), (0x5C, 0x65), (0x66, 0x68)],
     "the old sector's parameter block area; sector of core.img, boot drive, the floppy check"),
    ("grub-legacy-mbr", "GRUB Legacy 0.97", "setup (hd0), with and without fat_stage1_5",
     [(2, 0x3E), (0x40, 0x4A), (0x4B, 0x4D)],
     "parameter block area; boot drive, LBA mode, address, sector and segment of stage2; the floppy check"),
]

# The systems' diskette boot sectors in BOOTCODE/diskette: file, name, and where the code
# starts when that is not the jump's target (code that the entry's jumps reach before it).
# Copies of one code that differ in a byte after the entry point are variants of a name.
PCJS = [(0, 2), (0x1E, 512)]  # EB FE, a jump to itself: no code, a parameter block, zeros
SYSTEMS = [
    ("pcjs-3f242c92617e6361", "PC-DOS 1.0", None),
    ("pcjs-e8f5d0d8830f51fd", "PC-DOS 1.1", 0x27),  # INT 19h at 27h, where its read errors go
    ("pcjs-413eedbf86f9c602", "Compaq DOS 1.11 to 1.12", None),
    ("pcdos20-drdos1-disk", "PC-DOS 2.0", 0x2C),  # INT 19h at 2Ch, behind its diskette table
    ("pcdos20-drdos2-disk", "PC-DOS 2.0", 0x2C),
    ("pcjs-50b7587480d626b2", "PC-DOS 2.0", 0x2C),
    ("pcjs-9a259c0b32618277", "PC-DOS 2.0", 0x2C),
    ("pcjs-dc0781761776beb8", "PC-DOS 2.0", 0x2C),
    ("pcjs-f5da661443274202", "PC-DOS 2.0", 0x2C),
    ("pcjs-0b45ff72a0120b89", "Compaq DOS 2.12", 0x31),  # its error path starts at 31h
    ("pcjs-503750dd2ab924ea", "Compaq DOS 3.00", None),
    ("pcjs-aee752475cf911a7", "Compaq DOS 3.00", None),
    ("pcjs-722f5632200b6a09", "PC-DOS 3.10", None),
    ("pcjs-22d860d19f6a076c", "PC-DOS 3.20", None),
    ("pcjs-5c4f134dbaf6006e", "PC-DOS 3.20", None),
    ("pcjs-730720c135f9d345", "PC-DOS 3.20", None),
    ("pcjs-a6ff63c501d5bff0", "PC-DOS 3.20", None),
    ("pcjs-c8c1da9c4b616dd7", "PC-DOS 3.20", None),
    ("pcjs-ca56319fbd475fdb", "PC-DOS 3.20", None),
    ("pcjs-bf62d0f083d2b904", "PC-DOS 3.30", None),
    ("pcjs-3f19d0b8f4026f90", "PC-DOS 3.x variant", None),
    ("pcjs-698a2850605ed948", "MS-DOS 3.30", None),
    ("pcjs-f4a92d4612da337c", "MS-DOS 3.30", None),
    ("pcjs-a4cfae4aa9ec937f", "Compaq DOS 3.31 (1987)", None),
    ("pcjs-dd489a4492eaa98d", "Compaq DOS 3.31 (1987)", None),
    ("pcjs-375ff6b343ad7fd3", "Compaq DOS 3.31 (1989)", None),
    ("pcjs-dcf9c8f479be1978", "Compaq DOS 3.31 (1989)", None),
    ("pcjs-2ed3bd67a7531fd4", "Compaq DOS 3.31 diskette loader", None),
    ("pcjs-24ea572fecf9cefb", "OS/2 1.0", None),
    ("pcjs-174ab4baafd75c87", "OS/2 1.0", None),
    ("pcjs-5da75d90ecf68ab8", "OS/2 1.0", None),
    ("pcjs-893f590f09551b0f", "OS/2 1.0", None),
    ("pcjs-c7909b8adb638e25", "OS/2 1.1", None),
] + [(f"pcjs-{h}", "MS-DOS 5.0 to 6.22", None) for h in [
    "0942ce75ca5285d4", "0b0b03f57552523e", "0cfcbfb6d0b6ce55", "20b758c1c8f4efe3", "28cb7a5cc1444995",
    "3fd2d20d7807f47f", "4834de7e91436634", "488d69c5b2ccb7dc", "4be4356998f81eb8", "70f4df466461715a",
    "725c22ac07b50462", "a4453b6585166ff6", "a9ad604a9f98f67e", "c6af4a4f7c164451", "cfd45d58449cc6b2",
    "da45fcc53a92dbac", "e2c49ed9c8c9cd08", "f9ac5040cd46347e", "ffea47461986c67c"]] + [
    ("pcjs-20ec028a9d90724f", "PC-DOS 7.0", None),
    ("pcjs-a4eb10dcd63f6b2f", "PC-DOS 7.0", None),
] + [(f"pcjs-{h}", "PCjs disk image (no boot code)", PCJS) for h in [
    "11730af7f45cb05e", "1eb7067d6ae8a28f", "24657c49c35f5e58", "56914fbe466834fc", "6d2997476316c0d6",
    "8111234e380d4b78", "92afd97795b70752", "b7a7ca7190a183a9", "bccaa6ab818c6a89", "ddb1db1cd98441e3",
    "e99480fab3c01bbd", "e997a4a18bbbdfb9", "eb0daee2fbf1191f"]]
# Sectors that one of the tools' variants above must name as they are.
TOOL_SAMPLES = [
    ("diskette/pcjs-e22053495396391e", "mtools 3.9.9 to 4.0.32"),  # MTOOL399 on a PC-DOS 6.10 disk
    ("mbr/debian-mbr-install-mbr", "install-mbr 1.2.1"),
    ("mbr/syslinux-mbr", "SYSLINUX 6.04 mbr.bin"),
    ("mbr/syslinux-altmbr", "SYSLINUX 6.04 altmbr.bin"),
    ("mbr/syslinux-gptmbr", "SYSLINUX 6.04 gptmbr.bin"),
    ("mbr/grub2-boot.img", "GRUB 2.06"),
]
MBR_SYSTEMS = [
    ("pcjs-4fefd18cfd41bf23", "PC-DOS 2.0 FDISK"),
    ("pcjs-e22bd2e31dc48e60", "PC-DOS 3.30 FDISK"),
]


def jump(sector):
    """The first instruction's length and where it leads, as the CPU takes it."""
    if sector[0] == 0xEB:
        return 2, 2 + int.from_bytes(sector[1:2], "little", signed=True)
    if sector[0] == 0xE9:
        return 3, (3 + int.from_bytes(sector[1:3], "little", signed=True)) & 0xFFFF
    return 0, 0


def complement(left_out, mbr):
    skip = sorted(left_out + ([MBR_TABLE] if mbr else []))
    ranges, at = [], 0
    for a, b in skip:
        if a > at:
            ranges.append((at, a))
        at = max(at, b)
    if at < 512:
        ranges.append((at, 512))
    return ranges


def code_ranges(sector, code_from, mbr):
    if isinstance(code_from, list):
        return code_from
    length, entry = jump(sector)
    if length == 0:
        return complement([], mbr)
    start = entry if code_from is None else code_from
    return complement([(length, start)], mbr) if start > length else complement([], mbr)


def quick(data):
    """QuickDigest of scan/known_boot_code.cpp: the first 64 bytes and the count."""
    mask = (1 << 64) - 1
    h = (0x9E3779B97F4A7C15 ^ len(data)) & mask
    first = data[:64] + bytes(max(0, 64 - len(data)))
    for i in range(0, 64, 8):
        h = ((h ^ int.from_bytes(first[i:i + 8], "little")) * 0xFF51AFD7ED558CCD) & mask
        h ^= h >> 32
    return h


def compared(sector, ranges):
    return b"".join(sector[a:b] for a, b in ranges)


def check(where, sector, ranges, mbr):
    """The rules scan/known_boot_code.cpp asserts of every variant, checked here first."""
    length, entry = jump(sector)
    problems = []
    if not 1 <= len(ranges) <= 6:
        problems.append("1 to 6 ranges")
    if any(a >= b for a, b in ranges) or any(ranges[i][1] > ranges[i + 1][0] for i in range(len(ranges) - 1)):
        problems.append("ranges in order, apart")
    if ranges[0][0] != 0 or ranges[0][1] < max(length, 1):
        problems.append("the jump compared")
    if not any(a <= entry < b for a, b in ranges):
        problems.append("the entry point compared")
    if ranges[-1][1] != 512:
        problems.append("the trailer compared")
    if sum(b - a for a, b in ranges) < 256:
        problems.append("at least 256 bytes compared")
    if mbr and any(a < MBR_TABLE[1] and b > MBR_TABLE[0] for a, b in ranges):
        problems.append("the partition table left out")
    if problems:
        sys.exit(f"known-boot-code.sh: {where}: " + ", ".join(problems))


class Table:
    def __init__(self, mbr):
        self.mbr, self.names, self.variants = mbr, [], {}

    def add(self, name, sector, ranges, where):
        check(where, sector, ranges, self.mbr)
        length, entry = jump(sector)
        data = compared(sector, ranges)
        key = (length, entry, tuple(ranges), hashlib.sha256(data).hexdigest())
        if name not in self.variants:
            self.names.append(name)
            self.variants[name] = {}
        for other in self.names:
            if other != name and key in self.variants[other]:
                sys.exit(f"known-boot-code.sh: {where} is {other} already")
        self.variants[name].setdefault(key, [quick(data), []])[1].append(where)

    def find(self, sector):
        for name in self.names:
            for (length, entry, ranges, sha), _ in self.variants[name].items():
                if jump(sector) == (length, entry) and hashlib.sha256(compared(sector, ranges)).hexdigest() == sha:
                    return name
        return None


def read(path):
    data = open(path, "rb").read()
    return data + bytes(512 - len(data)) if len(data) < 512 else data[:512]


def add_tools(table, tools):
    for kind, name, what, left_out, why in tools:
        paths = sorted(glob.glob(os.path.join(work, kind, "*.bin")), key=lambda p: int(os.path.basename(p)[:-4]))
        if not paths:
            sys.exit(f"known-boot-code.sh: no sample of {kind}")
        samples = [read(p) for p in paths]
        ranges = complement(left_out, table.mbr)
        first = compared(samples[0], ranges)
        for p, s in zip(paths, samples):
            if compared(s, ranges) != first or jump(s) != jump(samples[0]):
                bad = [i for i in range(512) if s[i] != samples[0][i] and any(a <= i < b for a, b in ranges)]
                sys.exit(f"known-boot-code.sh: {kind} differs outside the bytes left out at {bad}")
        table.add(name, samples[0], ranges, f"{len(samples)} made by {what}; left out: {why}")


diskettes, mbrs = Table(False), Table(True)
add_tools(diskettes, TOOLS)
for stem, name, code_from in SYSTEMS:
    sector = read(os.path.join(bootcode, "diskette", stem + ".bin"))
    diskettes.add(name, sector, code_ranges(sector, code_from, False), stem)
for stem, name in MBR_SYSTEMS:
    sector = read(os.path.join(bootcode, "mbr", stem + ".bin"))
    mbrs.add(name, sector, code_ranges(sector, None, True), stem)
add_tools(mbrs, MBR_TOOLS)
for stem, name in TOOL_SAMPLES:
    table = mbrs if stem.startswith("mbr/") else diskettes
    found = table.find(read(os.path.join(bootcode, stem + ".bin")))
    if found != name:
        sys.exit(f"known-boot-code.sh: {stem} is {found}, not {name}")

print("// SPDX-License-Identifier: MIT")
print("// Digests of the boot code of DOS-era systems, free formatters and boot loaders, and of")
print("// the master boot records of hard-disk tools, with the bytes each covers.")
print("// Generated by tools/known-boot-code.sh from the real tools and real disks; do not edit by hand.")
print("#pragma once")
print()
print('#include "scan/known_boot_code.h"')
print()
print("namespace tsvr::known_code {")


def emit(table, prefix):
    for i, name in enumerate(table.names):
        print()
        print(f"// {name}")
        print(f"inline constexpr KnownCodeVariant k{prefix}{i}[] = {{")
        for (length, entry, ranges, sha), (q, where) in table.variants[name].items():
            shown = ", ".join(where[:4]) + (f" and {len(where) - 4} more" if len(where) > 4 else "")
            print(f"    // {shown}")
            r = ", ".join(f"{{0x{a:03X}, 0x{b:03X}}}" for a, b in ranges)
            print(f"    {{{length}, 0x{entry:03X}, {len(ranges)}, {{{{{r}}}}}, 0x{q:016X}ULL,")
            print(f'     "{sha}"}},')
        print("};")


emit(diskettes, "Diskette")
emit(mbrs, "Mbr")
print()
print("}  // namespace tsvr::known_code")
print()
print("namespace tsvr {")
print()
for table, prefix, var in [(diskettes, "Diskette", "kKnownBootCodeTable"), (mbrs, "Mbr", "kKnownMasterBootCodeTable")]:
    print(f"inline constexpr KnownBootCodeEntry {var}[] = {{")
    for i, name in enumerate(table.names):
        print(f'    {{"{name}", known_code::k{prefix}{i}}},')
    print("};")
    print()
print("}  // namespace tsvr")
EOF
