#!/usr/bin/env bash
# Hotkey-to-card benchmark (run by hand, not a test): the press of the translate
# hotkey to the card window's MapNotify, over twenty presses, median.
#   scripts/test-session bench/app/card_latency.sh [presses]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
presses="${1:-20}"
program="${QV_PROGRAM:-$root/build/src/quorvane}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -fPIC -o "$work/card_latency" "$root/bench/app/card_latency.cpp" \
  $(pkg-config --cflags --libs Qt6Widgets xcb) -lxdo
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" QV_MODELS_DIR="$work/no-models"
mkdir -p "$XDG_CONFIG_HOME"
"$work/card_latency" "$program" "$presses"
