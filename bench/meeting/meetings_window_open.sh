#!/usr/bin/env bash
# Meetings-window benchmark (run by hand, not a test): the real program with
# stores of 0, 500, 3,000 and 5,000 meetings; the tray menu's "会议记录…" to the
# window's map and to its rows on screen, resident memory against the run with
# no meetings, then thirty wheel notches over the list, each to the list's
# change on screen; medians of the runs.
#   scripts/test-session bench/meeting/meetings_window_open.sh [runs] [N...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
runs="${1:-3}"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(0 500 3000 5000)
program="${QV_PROGRAM:-$root/build/src/quorvane}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/lib/qt6/libexec/moc "$root/bench/meeting/meetings_window_open.cpp" -o "$work/meetings_window_open.moc"
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -fPIC -I"$work" -o "$work/meetings_window_open" \
  "$root/bench/meeting/meetings_window_open.cpp" $(pkg-config --cflags --libs Qt6DBus xcb) -lxdo
"$work/meetings_window_open" "$program" "$work" "$runs" "${sizes[@]}"
