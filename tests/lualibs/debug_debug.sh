#!/bin/sh
# debug.debug reads commands from standard input until "cont" or the end of
# input; prompts and errors go to standard error. Compares the engine with
# the stock interpreter on the same input. Usage: debug_debug.sh RUNNER
set -u
runner=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/dbg.lua" <<'LUA'
x = 1
debug.debug()
print("after first", x)
debug.debug()
print("after second", x)
LUA
input='x = 41 + 1
print("inside", x)
error("oops")
this is not lua
cont
x = x + 1
'
for who in engine stock; do
  prog=$runner
  [ $who = stock ] && prog=/usr/bin/lua5.1
  (cd "$tmp" && printf '%s' "$input" | "$prog" dbg.lua >"$who.out" 2>"$who.err")
  echo $? >"$tmp/$who.status"
done
status=0
for f in out err status; do
  if ! cmp -s "$tmp/engine.$f" "$tmp/stock.$f"; then
    echo "debug.debug: $f differs (< engine, > stock)"
    diff "$tmp/engine.$f" "$tmp/stock.$f"
    status=1
  fi
done
exit $status
