#!/bin/sh
# Compares the runner's listing (-l) of SNIPPET with the stock compiler's
# "luac5.1 -l -p" listing. Function headers are reduced to their kind
# (addresses, chunk names and instruction counts differ), and the stock
# compiler's final "RETURN 0 1" is dropped where it directly follows another
# RETURN, since this engine does not emit that unreachable instruction.
# Usage: listing.sh RUNNER SNIPPET
set -u
runner=$1
snippet=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
normalise() {
  awk '
    function flush() { if (n > 0) { if (n >= 2 && last ~ /RETURN[ \t]+0 1$/ && prev ~ /RETURN/) n--;
                         for (i = 1; i <= n; i++) print buf[i]; n = 0 } }
    /^(main|function) </ { flush(); print $1; next }
    /^\t[0-9]+\t/ { sub(/\t; 0x[0-9a-f]+$/, "\t; <function>"); buf[++n] = $0; prev = last; last = $0; next }
    { flush(); print }
    END { flush() }'
}
"$runner" -l "$snippet" >"$tmp/ours.raw" 2>&1 || { echo "listing: runner failed"; cat "$tmp/ours.raw"; exit 1; }
luac5.1 -l -p "$snippet" >"$tmp/stock.raw" 2>&1 || { echo "listing: luac5.1 failed"; cat "$tmp/stock.raw"; exit 1; }
normalise <"$tmp/ours.raw" >"$tmp/ours"
normalise <"$tmp/stock.raw" >"$tmp/stock"
if ! cmp -s "$tmp/ours" "$tmp/stock"; then
  echo "listing: differs for $snippet (< engine, > stock)"
  diff "$tmp/ours" "$tmp/stock" | head -40
  exit 1
fi
exit 0
