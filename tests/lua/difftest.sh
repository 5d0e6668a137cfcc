#!/bin/sh
# Differential test: runs SCRIPT under the engine's runner and under the
# stock interpreter, and fails unless standard output and the exit status
# agree. Usage: difftest.sh RUNNER SCRIPT [ARGS...]
# Both run in the script's directory with the same relative script name, so
# chunk names in messages match.
set -u
runner=$1
script=$2
shift 2
oracle=/usr/bin/lua5.1
if [ ! -x "$oracle" ]; then
  echo "difftest: $oracle not found" >&2
  exit 1
fi
dir=$(dirname "$script")
base=$(basename "$script")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$dir" && "$runner" "$base" "$@" >"$tmp/ours.out" 2>"$tmp/ours.err")
ours=$?
(cd "$dir" && "$oracle" "$base" "$@" >"$tmp/stock.out" 2>"$tmp/stock.err")
stock=$?
status=0
if ! cmp -s "$tmp/ours.out" "$tmp/stock.out"; then
  echo "difftest: standard output differs for $script (< engine, > stock)"
  diff "$tmp/ours.out" "$tmp/stock.out" | head -40
  status=1
fi
if [ "$ours" -ne "$stock" ]; then
  echo "difftest: exit status $ours, stock $stock for $script"
  status=1
fi
if [ $status -ne 0 ]; then
  echo "--- engine stderr:"; head -20 "$tmp/ours.err"
  echo "--- stock stderr:"; head -20 "$tmp/stock.err"
fi
exit $status
