#!/bin/sh
# SPDX-License-Identifier: MIT
# The cost of --rules: the triage corpus (made by triage_bench.sh) scanned by tsvr-scan
# with and without a set of 100 YARA rules (make_corpus --rule-set: the 32 signatures
# as rules, and 68 rules of other shapes that match nothing there), with --quiet and
# with --json, on one thread and on all; and, where yarac is installed, the same set
# compiled by it beforehand. Median and minimum of ROUNDS interleaved rounds;
# each ratio is of medians, to the same run without rules. The findings of the runs with
# rules are the images planted.
#
# Usage: bench/triage/rules_bench.sh BUILD_DIR [ROUNDS [RULES]]
set -eu
BUILD=$(cd "${1:-build}" && pwd)
ROUNDS=${2:-5}
RULES=${3:-100}
WORK=${TSVR_BENCH_DIR:-/tmp/tsvr-triage-bench}
THREADS=$(nproc)
CORPUS="$WORK/corpus"
SCAN="$BUILD/tsvr-scan"
if [ ! -f "$WORK/list.txt" ] || [ ! -f "$WORK/planted.txt" ]; then
  echo "rules_bench.sh: no corpus in $WORK: run bench/triage/triage_bench.sh first" >&2
  exit 2
fi
COUNT=$(grep -c . "$WORK/list.txt")

. "$(dirname "$0")/rounds.sh"

SET="$WORK/rule-set-$RULES.yar"
"$BUILD/bench/triage/make_corpus" --rule-set "$SET" "$RULES"
COMPILED=""
if command -v yarac >/dev/null; then
  COMPILED="$WORK/rule-set-$RULES.yarc"
  yarac -d tsvr_sector= -d tsvr_format= -d tsvr_container= -d tsvr_class= -d tsvr_known_code= \
    -d tsvr_virus= "$SET" "$COMPILED"
fi
cut -f1 "$WORK/planted.txt" | sort > "$WORK/expected.txt"
"$BUILD/bench/triage/read_first_sector" "$THREADS" "$CORPUS" >/dev/null

CONFIGS="$WORK/rules-configs.txt"
: > "$CONFIGS"
for j in 1 "$THREADS"; do
  echo "plain-quiet-j$j|$SCAN --quiet -j $j $CORPUS" >> "$CONFIGS"
  echo "rules-quiet-j$j|$SCAN --quiet -j $j --rules $SET $CORPUS" >> "$CONFIGS"
  echo "plain-json-j$j|$SCAN --json -j $j $CORPUS" >> "$CONFIGS"
  echo "rules-json-j$j|$SCAN --json -j $j --rules $SET $CORPUS" >> "$CONFIGS"
  [ -z "$COMPILED" ] || echo "compiled-quiet-j$j|$SCAN --quiet -j $j --rules $COMPILED $CORPUS" >> "$CONFIGS"
done
run_rounds "$CONFIGS" "$ROUNDS" "$WORK/rules-rounds.txt"
med() { median "$1" "$WORK/rules-rounds.txt"; }
low() { minimum "$1" "$WORK/rules-rounds.txt"; }
ratio() { echo "$1 $2" | awk '{ if ($2 > 0) printf "%.2fx", $1 / $2; else print "-" }'; }

# findings NAME: whether the images the run found infected are those planted.
findings() {
  case $1 in
    *quiet*) sed -n 's/^\(.*\): [^ ]* FOUND.*$/\1/p' "$WORK/$1.out" ;;
    *) grep '"status":"infected"' "$WORK/$1.out" | sed 's/^.*"path":"\([^"]*\)".*/\1/' ;;
  esac | sort -u > "$WORK/$1.found"
  if cmp -s "$WORK/$1.found" "$WORK/expected.txt"; then echo "all $(grep -c . "$WORK/expected.txt")"; else
    echo "NO ($(comm -3 "$WORK/$1.found" "$WORK/expected.txt" | wc -l) differ)"; fi
}

row() {  # label threads name plain-name
  t=$(med "$3")
  printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$1" "$2" "$(seconds "$t")" "$(seconds "$(low "$3")")" \
    "$(echo "$COUNT $t" | awk '{ printf "%.0f", $1 / $2 }')" "$(ratio "$t" "$(med "$4")")" "$(findings "$3")"
}

echo "$COUNT images ($(grep -c . "$WORK/expected.txt") planted), a set of $RULES rules;" \
  "thread counts 1 and $THREADS; median and minimum of $ROUNDS interleaved rounds"
echo "Machine: $(machine) at the end of the rounds"
echo
echo "| run | threads | median s | min s | images/s | vs without rules | infected found |"
echo "|---|---|---|---|---|---|---|"
for j in 1 "$THREADS"; do
  row "\`tsvr-scan --quiet\`" "$j" "plain-quiet-j$j" "plain-quiet-j$j"
  row "\`tsvr-scan --quiet --rules\`" "$j" "rules-quiet-j$j" "plain-quiet-j$j"
  [ -z "$COMPILED" ] || row "\`tsvr-scan --quiet --rules\` (compiled by yarac)" "$j" "compiled-quiet-j$j" "plain-quiet-j$j"
  row "\`tsvr-scan --json\`" "$j" "plain-json-j$j" "plain-json-j$j"
  row "\`tsvr-scan --json --rules\`" "$j" "rules-json-j$j" "plain-json-j$j"
done
