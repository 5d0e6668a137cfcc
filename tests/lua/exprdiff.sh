#!/bin/sh
# Random-expression differential test: generates COUNT condition cases from
# SEED with exprgen.lua (under the stock interpreter, so the script does not
# depend on the engine being tested) and compares the engine's output with
# the stock interpreter's through difftest.sh.
# Usage: exprdiff.sh RUNNER SEED COUNT
set -u
runner=$1
seed=$2
count=$3
here=$(dirname "$0")
oracle=/usr/bin/lua5.1
if [ ! -x "$oracle" ]; then
  echo "exprdiff: $oracle not found" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
script=$tmp/exprs_$seed.lua
"$oracle" "$here/exprgen.lua" "$seed" "$count" >"$script" || {
  echo "exprdiff: generator failed for seed $seed" >&2
  exit 1
}
"$here/difftest.sh" "$runner" "$script"
