# SPDX-License-Identifier: MIT
# Sourced by the triage benchmarks: timing commands in interleaved rounds, so that a
# busy moment of a shared machine hits every configuration alike.

now() { date +%s.%N; }

seconds_of() {  # output command...: the wall time of one run
  out=$1
  shift
  start=$(now); "$@" > "$out" 2>/dev/null || true; end=$(now)
  echo "$start $end" | awk '{ printf "%.4f", $2 - $1 }'
}

# run_rounds CONFIGS ROUNDS BEST: each line of CONFIGS is "name|...|command" (the name
# first, the command last); every command runs once a round, its output in
# $WORK/name.out, and BEST receives "name seconds", the best of the rounds.
run_rounds() {
  rm -f "$3".round.*
  r=0
  while [ $r -lt "$2" ]; do
    while IFS= read -r line; do
      name=${line%%|*}
      command=${line##*|}
      # shellcheck disable=SC2086
      echo "$name $(seconds_of "$WORK/$name.out" $command)" >> "$3.round.$r"
    done < "$1"
    r=$((r + 1))
  done
  cat "$3".round.* | awk '{ if (!($1 in b) || $2 < b[$1]) b[$1] = $2 } END { for (n in b) print n, b[n] }' > "$3"
  rm -f "$3".round.*
}
