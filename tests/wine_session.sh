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
    wineserver -p             # persistent: later runs skip the start-up
    "$2" cmd /c exit          # creates the prefix on the first run
    ;;
  stop)
    wineserver -k || true     # already gone is as good as stopped
    ;;
esac
