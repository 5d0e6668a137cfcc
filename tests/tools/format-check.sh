#!/bin/sh
# The tree keeps the style of .clang-format. The check is first shown to
# catch a file that breaks it, so that a broken checker cannot pass the tree.
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
printf 'int  twice( int x ){return 2*x;}\n' >"$work/unformatted.cc"
out=$("$top/tools/format" --check "$work/unformatted.cc" 2>/dev/null)
if [ $? -ne 1 ] || [ "$out" != "$work/unformatted.cc" ]; then
  echo "format check did not report an unformatted file (got: $out)"
  exit 1
fi
"$top/tools/format" --check
