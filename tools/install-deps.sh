#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the Debian packages that a task needs, when missing. Each argument is a group
# or a package name (the triage benchmark's scanners):
#
#   tools/install-deps.sh build     building and installing: make, make install, make package
#   tools/install-deps.sh test      the tests (make test), building included
#   tools/install-deps.sh bench     the benchmarks (make bench), building included
#   tools/install-deps.sh demo      make demo, building included
#   tools/install-deps.sh fuzz      the fuzz targets (make fuzz), building included
#
# Without an argument it installs the build group. As root it runs apt-get; otherwise it
# prints the one line to run and fails. The lists hold one package a line.
set -e

# The compiler, the build tools and the libraries the programs use: libarchive with zlib
# and liblzma reads archives (loaded when the first one is met); libdsk and libewf read
# the diskette containers, and libvhdi, libvmdk and libqcow the hard disks of virtual
# machines, in the decoder program, whose sandbox is libseccomp's; libyara's headers
# (--rules loads the library itself). dpkg-dev
# gives the build Debian's hardening flags (dpkg-buildflags) and the package its date.
build="
dpkg-dev
cmake
ninja-build
g++
make
nasm
nlohmann-json3-dev
nettle-dev
pkg-config
libdsk4-dev
libarchive-dev
zlib1g-dev
liblzma-dev
libewf-dev
libvhdi-dev
libvmdk-dev
libqcow-dev
libseccomp-dev
libyara-dev
"

# make package: dpkg-shlibdeps (in dpkg-dev, of the build group) computes the package's
# Depends, file tells it the ELF files.
package="
file
"

# The tests: frameworks, the emulated and the real PC, the tools that make and check
# test diskettes, the checkers of the manual pages and the package, the browser
# that opens the HTML page of tsvr-scan, the boot loaders whose boot code the triage
# knows (and sfdisk for their hard disks), the checker of the JSON schema, and the tools that make the test containers
# and archives (dsktrans, zip, 7z, ewfacquirestream), yarac for compiled rules and
# xmllint for the PREMIS document.
test="
libgtest-dev
libgmock-dev
libunicorn-dev
qemu-system-x86
bochs
bochs-term
bochsbios
vgabios
dosfstools
mtools
syslinux
mandoc
man-db
lintian
chromium
chromium-driver
python3-selenium
grub-legacy
grub-pc-bin
memtest86+
mbr
fdisk
python3-jsonschema
libdsk-utils
zip
p7zip-full
ewf-tools
qemu-utils
yara
libxml2-utils
"

bench="
libbenchmark-dev
"

demo="
dosfstools
"

# libFuzzer with the sanitizers; make test runs a short fuzz pass too. One target checks
# the known boot code's digests against OpenSSL's SHA-256, an implementation of its own.
fuzz="
clang
libclang-rt-14-dev
libssl-dev
"

[ $# -eq 0 ] && set -- build
pkgs=$build
for arg in "$@"; do
  case $arg in
    build) ;;
    package) pkgs="$pkgs $package" ;;
    test) pkgs="$pkgs $package $test $fuzz" ;;
    bench) pkgs="$pkgs $bench" ;;
    demo) pkgs="$pkgs $demo" ;;
    fuzz) pkgs="$pkgs $fuzz" ;;
    *) pkgs="$pkgs $arg" ;;
  esac
done

missing=""
for p in $pkgs; do
  case " $missing " in *" $p "*) continue ;; esac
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
