#!/usr/bin/env bash
# Idle benchmark (run by hand, not a test): the CPU the program uses while
# nobody touches it, from its /proc/PID/stat ticks over a window of seconds,
# first with no window open, then with the settings window open. Also counts
# the wake-ups (voluntary context switches of all its threads) per second.
#   scripts/test-session bench/app/idle.sh [seconds]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
seconds="${1:-60}"
settle="${QV_IDLE_SETTLE:-12}" # past the first update check (8 s) and the OCR warm-up
program="${QV_PROGRAM:-$root/build/src/quorvane}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
export QV_MODELS_DIR="${QV_MODELS_DIR:-$root/.deps/models}"
mkdir -p "$XDG_CONFIG_HOME"
hz=$(getconf CLK_TCK)

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
wakeups() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ {s += $2} END {print s}'; }

# Prints "<% of one core> <wake-ups per second> <threads>" for one run of the program with "$@".
measure() {
  local out="$work/out" pid t0 t1 w0 w1
  : >"$out"
  "$program" "$@" >"$out" 2>/dev/null &
  pid=$!
  until [ -s "$out" ]; do sleep 0.01; done
  sleep "$settle"
  t0=$(ticks "$pid") w0=$(wakeups "$pid")
  sleep "$seconds"
  t1=$(ticks "$pid") w1=$(wakeups "$pid")
  local threads
  threads=$(ls "/proc/$pid/task" | wc -l)
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  awk -v d=$((t1 - t0)) -v w=$((w1 - w0)) -v hz="$hz" -v s="$seconds" -v n="$threads" \
    'BEGIN {printf "%.2f %.1f %d\n", 100 * d / hz / s, w / s, n}'
}

read -r tray_cpu tray_wake tray_threads < <(measure)
read -r set_cpu set_wake set_threads < <(measure --settings)
printf '%-34s %12s %14s %8s\n' "idle over ${seconds} s" "% of a core" "wake-ups / s" threads
printf '%-34s %12s %14s %8s\n' "no window open" "$tray_cpu" "$tray_wake" "$tray_threads"
printf '%-34s %12s %14s %8s\n' "settings window open, untouched" "$set_cpu" "$set_wake" "$set_threads"
