#!/usr/bin/env bash
# Builds exit_hang.exe and runs it N times (default 100) under Wine inside a private network
# namespace, in a Wine prefix of its own (build/wine-exit-hang/prefix, made on the first run);
# prints how many runs hung on their way out (still alive 20 s after "exiting").
#   tests/wine-exit-hang/run.sh [runs] [threads] [ms before ExitProcess] [events]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
runs=${1:-100}
out=$root/build/wine-exit-hang
mkdir -p "$out"
x86_64-w64-mingw32-g++-posix -O2 -static -o "$out/exit_hang.exe" "$here/exit_hang.cpp" -lws2_32
exec "$root/tools/netns-run" bash -c '
  set -u
  export WINEPREFIX="'"$out"'/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # The prefix'"'"'s server must run in this namespace: Wine makes the sockets there.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wineserver -p
  [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
  said="'"$out"'/said.txt"
  hung=0 other=0
  for i in $(seq 1 '"$runs"'); do
    rc=0
    timeout -s KILL 20 wine "'"$out"'/exit_hang.exe" '"${2:-32} ${3:-200} ${4:-}"' >"$said" 2>/dev/null || rc=$?
    if [ "$rc" -eq 0 ]; then continue; fi
    if [ "$rc" -eq 137 ] && grep -q exiting "$said"; then
      hung=$((hung + 1)); echo "run $i: hung after \"exiting\""
    else
      other=$((other + 1)); echo "run $i: ended with $rc"
    fi
  done
  echo "'"$runs"' runs, $hung hung on the way out, $other ended otherwise"
  wineserver -k 2>/dev/null || true
'
