#!/usr/bin/env bash
# Starts or stops the one wine server that all wine tests share.
# Usage: wine_session.sh start WINE | wine_session.sh stop
# Wine's helper processes keep the standard streams of whoever started them:
# started here with every stream on /dev/null, they hold no test's pipe open.
set -euo pipefail
exec </dev/null >/dev/null 2>&1
case $1 in
  start)
    mkdir -p "$WINEPREFIX"
    # Persistent: later runs skip the start-up. A server still running for
    # this prefix (an interrupted run, a cleanup skipped) answers 2, and
    # serves as well as a new one.
    status=0
    wineserver -p || status=$?
    ((status == 0 || status == 2)) || exit "$status"
    "$2" cmd /c exit          # creates the prefix on the first run, and proves the server answers
    ;;
  stop)
    wineserver -k || true     # already gone is as good as stopped
    ;;
esac
