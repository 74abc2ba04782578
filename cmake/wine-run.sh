#!/bin/sh
# Runs a Windows program under Wine, in a Wine prefix of the build's own:
#   wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
# The prefix is made on first use, once, under a lock, so that tests started together do not race
# to create it; Wine's diagnostics are off, so that the program's standard error is its own.
set -u
prefix=$1
shift
export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
# No .NET or web-browser engine: a console program needs neither, and their installers would ask.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# The machine field of the program's PE header says which Wine runs it: 8664 is x86_64, anything
# else (014c, i386) the 32-bit one.
machine=
if [ -f "${1:-}" ]; then
  pe=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$pe" ] && machine=$(od -An -tx2 -j$((pe + 4)) -N2 "$1" 2>/dev/null | tr -d ' ')
fi

if ! command -v wine >/dev/null 2>&1; then
  echo "wine-run: wine not found (Debian: wine, and wine32 after dpkg --add-architecture i386)" >&2
  exit 127
fi
wine=wine
if [ "$machine" = 8664 ]; then
  # Debian's wine starts the 32-bit loader whenever it is installed; a 64-bit program is started
  # by the 64-bit one directly.
  if [ -x /usr/lib/wine/wine64 ]; then
    wine=/usr/lib/wine/wine64
    export WINELOADER=/usr/lib/wine/wine64
  elif command -v wine64 >/dev/null 2>&1; then
    wine=wine64
  elif [ -d /usr/lib/wine ]; then
    echo "wine-run: 64-bit Wine not found (Debian: wine64)" >&2
    exit 127
  fi
elif [ ! -x /usr/lib/wine/wine ] && [ "$(uname -m)" = x86_64 ] && [ -d /usr/lib/wine ]; then
  echo "wine-run: 32-bit Wine not found (Debian: wine32, after dpkg --add-architecture i386)" >&2
  exit 127
fi

if [ ! -f "$prefix/.farm-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  # shellcheck disable=SC2016
  if ! flock "$prefix.lock" sh -c '
      [ -f "$WINEPREFIX/.farm-ready" ] && exit 0
      timeout 300 wineboot -i >"$WINEPREFIX.log" 2>&1 &&
        timeout 120 wineserver -w &&
        touch "$WINEPREFIX/.farm-ready"'; then
    echo "wine-run: cannot make the Wine prefix $prefix (see $prefix.log)" >&2
    exit 125
  fi
fi
# The prefix's Wine server, and the system programs (services.exe and the like) that Wine starts
# with the first program of a session, outlive that program for as long as any program of the
# prefix runs, keeping the standard error they were started with: whoever reads the first
# program's output (ctest) would wait for every other program of the prefix as well. So when no
# server runs, one is started here, on streams of its own, and a program that does nothing starts
# the system programs; under the lock, so that no program of the prefix starts them meanwhile
# (-o: the server, which stays, must not hold the lock).
# shellcheck disable=SC2016
flock -o "$prefix.lock" sh -c '
    wineserver -p3 </dev/null >/dev/null 2>>"$WINEPREFIX.log" || exit 0
    "$1" cmd /c exit </dev/null >/dev/null 2>>"$WINEPREFIX.log"' sh "$wine" || true
exec "$wine" "$@"
