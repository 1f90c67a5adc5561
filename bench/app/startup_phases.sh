#!/usr/bin/env bash
# Where the start-up goes (run by hand, not a test): for quorvane and for the
# minimal Qt program, the dynamic loader's own time, the moments of the main
# system calls from exec to the start-up line (under strace, so slower than a
# plain start: read the shares, not the figures), and the resident and private
# pages of each mapped file once the line is out.
#   scripts/test-session bench/app/startup_phases.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
program="${QV_PROGRAM:-$root/build/src/quorvane}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046
g++ -O2 -fPIC -o "$work/minimal_qt" "$root/bench/app/minimal_qt.cpp" $(pkg-config --cflags --libs Qt6Widgets)
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" QV_MODELS_DIR="$work/no-models"
mkdir -p "$XDG_CONFIG_HOME" "$work/no-models"

# Starts "$@", waits for its first line of output, runs the given report on
# its pid, then stops it.
with_started() {
  local report="$1" out="$work/out" pid
  shift
  : >"$out"
  "$@" >"$out" 2>/dev/null &
  pid=$!
  until [ -s "$out" ]; do sleep 0.001; done
  "$report" "$pid"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

# The loader's relocation and start-up time, as it reports it.
loader() {
  local log="$work/ld"
  rm -f "$log".*
  LD_DEBUG=statistics LD_DEBUG_OUTPUT="$log" timeout 5 "$@" >/dev/null 2>&1 || true
  grep -h "total startup time in dynamic loader" "$log".* | head -n 1 | sed 's/^ *[0-9]*: *//'
}

# Milliseconds from exec to: the last shared library opened before the display
# is reached, the X connection, the D-Bus connection, the start-up line.
phases() {
  local log="$work/strace"
  : >"$work/out"
  strace -f -ttt -o "$log" -e trace=execve,openat,connect,write "$@" >"$work/out" 2>/dev/null &
  local pid=$!
  until [ -s "$work/out" ]; do sleep 0.001; done
  sleep 0.2
  # strace ends with the program it traces.
  pkill -P "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  awk '
    /execve\(/ && !t0 { t0 = $2 }
    /X11-unix/ && !x { x = $2 }
    /openat\(.*\.so/ && !x { libs = $2; nlibs++ }
    /connect\(.*bus/ && !bus { bus = $2 }
    /write\(1,/ && !line { line = $2 }
    END {
      printf "  %-36s %7.1f ms (%d libraries opened)\n", "libraries loaded", (libs - t0) * 1000, nlibs
      printf "  %-36s %7.1f ms\n", "X display connected", (x - t0) * 1000
      if (bus) printf "  %-36s %7.1f ms\n", "D-Bus connected", (bus - t0) * 1000
      printf "  %-36s %7.1f ms\n", "start-up line written", (line - t0) * 1000
    }' "$log"
}

# Resident and private kB per mapped file (and the anonymous memory), largest first.
pages() {
  awk '
    /^[0-9a-f]+-[0-9a-f]+ / { name = ($6 == "") ? "[anonymous]" : $6; next }
    /^Rss:/ { rss[name] += $2; total += $2 }
    /^Private_(Clean|Dirty):/ { priv[name] += $2; ptotal += $2 }
    END {
      for (n in rss) if (rss[n] >= 200) printf "  %8d %8d  %s\n", rss[n], priv[n], n
      printf "  %8d %8d  %s\n", total, ptotal, "(total)"
    }' "/proc/$1/smaps" | sort -rn | sed 's|/usr/lib/x86_64-linux-gnu/||'
}

for who in minimal "quorvane"; do
  if [ "$who" = minimal ]; then cmd=("$work/minimal_qt"); else cmd=("$program"); fi
  echo "== $who"
  echo "dynamic loader: $(loader "${cmd[@]}")"
  echo "moments (under strace):"
  phases "${cmd[@]}"
  echo "pages once the line is out (resident kB, private kB, file; 200 kB or more):"
  with_started pages "${cmd[@]}"
done
