#!/usr/bin/env bash
# Browser tests of an album page: run.sh ALBUM_DIR (the folder holding
# recollect.html). Installs the locked node modules when missing, then checks
# the page's script for ECMAScript 3, the index, and the page in headless
# Chromium. Prints "N passed, N failed"; exits non-zero on any failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -ne 1 ]; then
  echo "usage: $0 ALBUM_DIR" >&2
  exit 2
fi
if [ ! -f "$1/recollect.html" ]; then
  echo "no recollect.html in $1" >&2
  exit 1
fi
album=$(cd "$1" && pwd)
if [ ! -f "$here/node_modules/playwright-core/package.json" ] || [ ! -f "$here/node_modules/acorn/package.json" ]; then
  (cd "$here" && npm ci --no-audit --no-fund)
fi
exec node "$here/album_test.js" "$album"
