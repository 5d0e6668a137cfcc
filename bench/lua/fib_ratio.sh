#!/bin/sh
# Times fib(32) under the engine's test runner and under the stock
# interpreter (best of three runs each) and prints the ratio.
# Usage: fib_ratio.sh RUNNER
set -eu
runner=$1
script=$(dirname "$0")/fib.lua
best() {
  b=""
  for i in 1 2 3; do
    s=$(date +%s.%N)
    "$@" "$script" >/dev/null
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}
ours=$(best "$runner")
stock=$(best /usr/bin/lua5.1)
printf 'fib(32): engine %.3f s, lua5.1 %.3f s, ratio engine/stock %.2f\n' "$ours" "$stock" "$(echo "$ours / $stock" | bc -l)"
