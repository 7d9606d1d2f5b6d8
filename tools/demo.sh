#!/bin/sh
# SPDX-License-Identifier: MIT
# make demo: the road of an infected diskette on a real image. A 1.44 MB diskette made
# by mkfs.fat gets a harmless test sector as its boot sector (its own boot sector with
# Form.A's 8 signature bytes behind the boot message, where no instruction runs), and
# its true boot sector kept scrambled in a cluster marked bad, as that virus keeps it.
# tsvr then disinfects it unattended. Usage: tools/demo.sh BUILD_DIR
# (DEMO_DIR chooses where the image goes; ./demo by default.)
set -e
BUILD=${1:-build}
DEMO=${DEMO_DIR:-demo}
IMAGE=$DEMO/demo.img
PATH=$PATH:/usr/sbin:/sbin  # mkfs.fat lives in sbin

mkdir -p "$DEMO"
rm -f "$IMAGE"
mkfs.fat -C -F 12 -i 1234ABCD "$IMAGE" 1440 >/dev/null
"$BUILD/tools/tsvr-demo-disk" "$IMAGE"
echo

set +e
"$BUILD/tsvr" --color=always -a "$IMAGE" AVD
code=$?
set -e

echo
if [ "$code" -eq 0 ]; then
  echo "Demo: tsvr recognised the test sector as Form.A, found the true boot sector in its"
  echo "bad cluster, undid the scrambling, wrote it back as the boot sector and overwrote"
  echo "the hidden copy with zeros; the rest is the remainder of an unattended pass."
else
  echo "Demo: tsvr ended with exit code $code."
fi
exit $code
