#!/bin/sh
# Times the barcode reader next to zbarimg on the same A4 pages at 300 dpi
# (2480 x 3508), each with lines of text and one code: EAN-13 as gray8 PGM,
# Code 128 as RGB PPM, Code 39 as bilevel PBM, interleaved 2 of 5 as PNG.
# Both programs read the file themselves; the reader's decoding alone is
# given as well (barscan --repeat, best of 5 on the decoded image).
# Usage: compare.sh BUILD_DIR   (BUILD_DIR holds bench/bardecode/barscan)
set -eu
build=${1:?build directory}
barscan=$build/bench/bardecode/barscan
convert=/usr/bin/convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

text=$(i=0; while [ $i -lt 55 ]; do printf 'Delivery note 2026-12-14, article 4711, quantity 12, total 1234.50 EUR\\n'; i=$((i+1)); done)
page() { # zint arguments, output file, extra convert arguments
  zint $1 --scale=2 --height=60 -o "$work/code.png" >/dev/null
  $convert -size 2480x3508 xc:white -font DejaVu-Sans -density 300 -pointsize 10 \
    -fill black -annotate +300+700 "$text" "$work/code.png" -geometry +1500+250 -composite \
    $3 "$work/$2"
}
page "-b EANX -d 501234567890" ean13.pgm "-colorspace gray -depth 8"
page "-b CODE128 -d Lumbo-A4-300dpi" code128.ppm "-depth 8 -type TrueColor"
page "-b CODE39 -d LUMBO-39" code39.pbm "-colorspace gray -threshold 50%"
page "-b C25INTER -d 0123456789" code25.png "-colorspace gray -depth 8"

ms() { # best of $runs wall-clock runs of a command, in milliseconds
  best=
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    t=$(( (end - start) / 1000000 ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}
runs=5

printf '%-12s %-32s %-32s %9s %9s %9s %7s\n' file lumbo zbarimg "lumbo ms" "zbar ms" "decode ms" ratio
for f in ean13.pgm code128.ppm code39.pbm code25.png; do
  ours=$("$barscan" "$work/$f" 2>/dev/null | cut -f2,3 | tr '\t\n' ': ' | sed 's/ $//')
  theirs=$(zbarimg -q "$work/$f" 2>/dev/null | tr '\n' ' ' | sed 's/ $//')
  t_ours=$(ms "$barscan" "$work/$f")
  t_zbar=$(ms zbarimg -q "$work/$f")
  decode=$("$barscan" --repeat=5 "$work/$f" 2>&1 >/dev/null | grep " ms$" | cut -f2)
  ratio=$(echo "scale=2; $t_ours / $t_zbar" | bc -l)
  printf '%-12s %-32s %-32s %9s %9s %9s %7s\n' "$f" "$ours" "$theirs" "$t_ours" "$t_zbar" "${decode% ms}" "$ratio"
done
echo "ratio: lumbo total / zbarimg total (both read the file and decode; lower is faster)"
