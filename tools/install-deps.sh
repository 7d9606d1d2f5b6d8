#!/bin/sh
# Installs the Debian packages that building, testing and the demo need, when missing,
# and any further packages named as arguments (the triage benchmark's scanners).
# As root it runs apt-get; otherwise it prints the one line to run and fails.
set -e
# Building: the compiler and the libraries the programs link (libdsk, libarchive and
# libewf read the diskette containers and archives).
build="cmake ninja-build g++ make nasm nlohmann-json3-dev pkg-config
       libdsk4-dev libarchive-dev libewf-dev zlib1g-dev"
# Testing: the test libraries, the emulators, and the real tools that make the fixtures.
tests="libgtest-dev libgmock-dev libbenchmark-dev libunicorn-dev qemu-system-x86
       dosfstools mtools syslinux clang libclang-rt-14-dev
       libdsk-utils zip p7zip-full ewf-tools"
pkgs="$build $tests $*"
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
