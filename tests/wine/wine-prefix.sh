#!/usr/bin/env bash
# start: makes the Wine prefix of the test run if needed and keeps one
# wineserver running for all the tests; stop: ends it.
set -euo pipefail
: "${WINEPREFIX:?}"
export WINEDEBUG=-all WINEARCH=win64
case "${1:-}" in
  start)
    mkdir -p "$WINEPREFIX"
    # The server outlives this script: it must not hold on to the test
    # runner's output. One that is running already serves as well.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    # wineboot makes the prefix when there is none and starts the prefix's
    # services here, so that they too stay off the runner's output.
    wineboot </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k || true
    ;;
  *)
    echo "usage: wine-prefix.sh start|stop" >&2
    exit 2
    ;;
esac
