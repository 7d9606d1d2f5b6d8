# SPDX-License-Identifier: MIT
# Sourced by the triage benchmarks: timing commands in interleaved rounds, so that a
# busy moment of a shared machine hits every configuration alike.

# Sourced after BUILD is set. Figures with a decimal point, whatever the locale.
LC_ALL=C
export LC_ALL
ELAPSED="$BUILD/bench/triage/elapsed"

# seconds_of OUTPUT [-n COUNT] COMMAND...: the wall time of one run (the mean of COUNT).
seconds_of() {
  out=$1
  shift
  if [ "$1" = -n ]; then
    count=$2
    shift 2
    "$ELAPSED" -n "$count" "$out" "$@"
  else
    "$ELAPSED" "$out" "$@"
  fi
}

# run_rounds CONFIGS ROUNDS RESULT: each line of CONFIGS is "name|...|command" (the name
# first, the command last); every command runs once a round, its output in
# $WORK/name.out, and RESULT receives "name median minimum" lines, in seconds over the
# rounds.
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
  cat "$3".round.* | sort -k1,1 -k2,2g | awk '
    function flush() {
      if (n == 0) return
      median = n % 2 ? t[(n + 1) / 2] : (t[n / 2] + t[n / 2 + 1]) / 2
      printf "%s %.6f %.6f\n", name, median, t[1]
    }
    $1 != name { flush(); name = $1; n = 0 }
    { t[++n] = $2 }
    END { flush() }' > "$3"
  rm -f "$3".round.*
}

# median NAME RESULT, minimum NAME RESULT: the figures run_rounds kept; seconds SECONDS:
# the figure as the tables give it.
median() { awk -v n="$1" '$1 == n { print $2 }' "$2"; }
minimum() { awk -v n="$1" '$1 == n { print $3 }' "$2"; }
seconds() { echo "$1" | awk '{ if ($1 ~ /^[0-9.]+$/) printf "%.4f", $1; else print $1 }'; }

# The machine: its cores, those this run may use, and its load.
machine() {
  echo "$(getconf _NPROCESSORS_ONLN) cores online, $(nproc) usable by this run; load average $(cut -d' ' -f1-3 /proc/loadavg)"
}
