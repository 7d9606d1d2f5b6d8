#!/bin/sh
# Installs the Debian packages that building, testing and the demo need, when missing,
# and any further packages named as arguments (the triage benchmark's scanners).
# As root it runs apt-get; otherwise it prints the one line to run and fails.
set -e
pkgs="cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev nasm
      libunicorn-dev qemu-system-x86 dosfstools mtools syslinux
      clang libclang-rt-14-dev nlohmann-json3-dev libssl-dev
      grub-legacy grub-pc-bin memtest86+ python3-jsonschema $*"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  echo "Installing:$missing"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
else
  echo "Missing packages. Run this once, then try again:" >&2
  echo "  sudo apt-get install -y$missing" >&2
  exit 1
fi
