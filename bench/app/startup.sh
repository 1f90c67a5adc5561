#!/usr/bin/env bash
# Start-up benchmark (run by hand, not a test): time from exec to the start-up
# line on standard output and resident memory right after it, for quorvane and
# for a minimal Qt Widgets program, in the same X session.
#   scripts/test-session bench/app/startup.sh [runs]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
runs="${1:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046
g++ -O2 -fPIC -o "$work/minimal_qt" "$root/bench/app/minimal_qt.cpp" $(pkg-config --cflags --libs Qt6Widgets)
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
# The OCR warm-up loads the real models, as an installed program does.
export QV_MODELS_DIR="${QV_MODELS_DIR:-$root/.deps/models}"
mkdir -p "$XDG_CONFIG_HOME"

# Prints "<ms to first line> <VmRSS kB>" for one run of the command.
measure() {
  local out="$work/out" pid start end rss
  : >"$out"
  start=$(date +%s%N)
  "$@" >"$out" 2>/dev/null &
  pid=$!
  until [ -s "$out" ]; do sleep 0.002; done
  end=$(date +%s%N)
  sleep 0.5  # let the background warm-ups of the first second settle
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$(((end - start) / 1000000)) $rss"
}

report() {
  local name="$1"
  shift
  local total_ms=0 total_rss=0 ms rss
  for _ in $(seq "$runs"); do
    read -r ms rss < <(measure "$@")
    total_ms=$((total_ms + ms))
    total_rss=$((total_rss + rss))
  done
  printf '%-12s start-up line after %4d ms, resident %6d kB (mean of %d)\n' \
    "$name" $((total_ms / runs)) $((total_rss / runs)) "$runs"
}

report minimal-qt "$work/minimal_qt"
report quorvane "$root/build/src/quorvane"
