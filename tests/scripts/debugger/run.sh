#!/bin/sh
# Debugger tests through the executable.
#   run.sh <lumbo> diff   line, call and return events and locals of target.lua
#                         equal the stock interpreter's under debug.sethook
#   run.sh <lumbo> api    the module's calls, edge cases and hostile use
lumbo="$1"; here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$here" || exit 1
. "$here/../../support/require-tool.sh"
case "$2" in
diff)
    require_tool /usr/bin/lua5.1
    /usr/bin/lua5.1 trace-stock.lua "$here/target.lua" >"$work/stock" || exit 1
    "$lumbo" --renderer null --script "$here/trace-lumbo.lua" "$here/target.lua" >"$work/ours" \
        2>"$work/err" || { cat "$work/err"; exit 1; }
    [ -s "$work/stock" ] || { echo "no events from the stock interpreter"; exit 1; }
    diff "$work/stock" "$work/ours" || exit 1
    ;;
api)
    "$lumbo" --renderer null --script "$here/api.lua" "$work" >"$work/out" 2>"$work/err"
    status=$?
    cat "$work/out"
    grep -q "there were errors" "$work/err" && { cat "$work/err"; exit 1; }
    [ $status = 0 ] && grep -qx PASS "$work/out" || { cat "$work/err"; exit 1; }
    ;;
esac
