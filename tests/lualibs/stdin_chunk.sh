#!/bin/sh
# luaL_loadfile on standard input: source with a "#" line, a compiled chunk,
# and a compiled chunk after a "#" line (no reopen possible there).
# Usage: stdin_chunk.sh RUNNER (a runner that reads "-" as standard input)
set -u
runner=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/make.lua" <<'LUA'
local out = ...
local chunk = string.dump(function(...) print("compiled chunk ran", select("#", ...)) end)
local f = assert(io.open(out .. "/plain.bin", "wb")) f:write(chunk) f:close()
f = assert(io.open(out .. "/hash.bin", "wb")) f:write("#!/usr/bin/env lumbo \142\n" .. chunk) f:close()
f = assert(io.open(out .. "/hash.lua", "wb")) f:write("#!/usr/bin/env lumbo\nprint('source ran')\nerror('at line 3')\n") f:close()
LUA
"$runner" "$tmp/make.lua" "$tmp" || exit 1
status=0
expect() {  # expect FILE WANTED-OUTPUT
  got=$("$runner" - <"$tmp/$1" 2>&1)
  case "$got" in
    *"$2"*) ;;
    *) echo "stdin $1: expected '$2', got: $got"; status=1 ;;
  esac
}
expect plain.bin "compiled chunk ran	0"
expect hash.bin "compiled chunk ran	0"
expect hash.lua "stdin:3: at line 3"
exit $status
