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

if ! command -v wine >/dev/null 2>&1; then
  echo "wine-run: wine not found (Debian: wine, and wine32 after dpkg --add-architecture i386)" >&2
  exit 127
fi
if [ ! -x /usr/lib/wine/wine ] && [ "$(uname -m)" = x86_64 ] && [ -d /usr/lib/wine ]; then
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
exec wine "$@"
