#!/bin/sh
# Times fib(32) under the engine's test runner and under the stock
# interpreter (best of five alternating runs each) and prints the ratio.
# Usage: fib_ratio.sh RUNNER
set -eu
runner=$1
script=$(dirname "$0")/fib.lua
ms() {
  s=$(date +%s%N)
  "$@" "$script" >/dev/null
  e=$(date +%s%N)
  echo $(( (e - s) / 1000000 ))
}
ours=999999
stock=999999
for i in 1 2 3 4 5; do
  t=$(ms "$runner"); [ "$t" -lt "$ours" ] && ours=$t
  t=$(ms /usr/bin/lua5.1); [ "$t" -lt "$stock" ] && stock=$t
done
awk -v o="$ours" -v s="$stock" 'BEGIN { printf "fib(32): engine %d ms, lua5.1 %d ms, ratio engine/stock %.2f\n", o, s, o / s }'
