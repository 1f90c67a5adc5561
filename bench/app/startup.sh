#!/usr/bin/env bash
# Start-up benchmark (run by hand, not a test): time from exec to the start-up
# line on standard output and resident memory right after it, for quorvane and
# for a minimal Qt Widgets program, in the same X session, taking turns;
# medians of the runs. bench/app/startup_phases.sh shows where the time goes.
#   scripts/test-session bench/app/startup.sh [runs]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
runs="${1:-5}"
program="${QV_PROGRAM:-$root/build/src/quorvane}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046
g++ -O2 -fPIC -o "$work/minimal_qt" "$root/bench/app/minimal_qt.cpp" $(pkg-config --cflags --libs Qt6Widgets)
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$XDG_CONFIG_HOME" "$work/no-models"

# Prints "<ms to first line> <VmRSS kB after it> <VmRSS kB 3 s later>" for one run.
measure() {
  local out="$work/out" pid start end rss settled
  : >"$out"
  start=$(date +%s%N)
  "$@" >"$out" 2>/dev/null &
  pid=$!
  until [ -s "$out" ]; do sleep 0.001; done
  end=$(date +%s%N)
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  sleep 3 # the background warm-ups (OCR models, if present) are done by then
  settled=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$(((end - start) / 1000000)) $rss $settled"
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }

# Prints "<median ms> <median kB after the line> <median kB settled>" of a file of runs.
medians() { echo "$(cut -d' ' -f1 "$1" | median) $(cut -d' ' -f2 "$1" | median) $(cut -d' ' -f3 "$1" | median)"; }

# The programs take turns, so a slow moment of the machine weighs on each alike.
: >"$work/q" && : >"$work/m" && : >"$work/l"
for _ in $(seq "$runs"); do
  QV_MODELS_DIR="$work/no-models" measure "$program" >>"$work/q"
  measure "$work/minimal_qt" >>"$work/m"
  QV_MODELS_DIR="${QV_MODELS_DIR:-$root/.deps/models}" measure "$program" >>"$work/l"
done
read -r q_ms q_rss q_settled < <(medians "$work/q")
read -r m_ms m_rss m_settled < <(medians "$work/m")
read -r l_ms l_rss l_settled < <(medians "$work/l")

printf '%-28s %8s %14s %16s\n' "program (median of $runs)" "line ms" "resident kB" "3 s later kB"
printf '%-28s %8d %14d %16d\n' minimal-qt "$m_ms" "$m_rss" "$m_settled"
printf '%-28s %8d %14d %16d\n' "quorvane, no models" "$q_ms" "$q_rss" "$q_settled"
printf '%-28s %8d %14d %16d\n' "quorvane, models loaded" "$l_ms" "$l_rss" "$l_settled"
awk -v a="$q_ms" -v b="$m_ms" -v c="$q_settled" -v d="$m_settled" \
  'BEGIN {printf "ratios, no models: start-up line %.2f x, resident memory %.2f x\n", a / b, c / d}'
