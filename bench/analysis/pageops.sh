#!/bin/sh
# Times the page operations on one A4 300 dpi page against their nearest
# peers in the same run, each the best of 3 wall-clock runs including
# reading the page: median vs convert -statistic Median 3x3, deskewFlatbed
# and autoWhite vs unpaper, autoRotate vs tesseract --psm 0, optimize2bw2 vs
# convert -lat, smooth vs convert -enhance. Prints ms and the peer/ours ratio.
# Usage: pageops.sh LUMBO
set -eu
lumbo=${1:?lumbo executable}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
text=$(i=0; while [ $i -lt 50 ]; do printf 'The page lies on the flatbed and is found, turned and cleaned %d\\n' $i; i=$((i+1)); done)
convert -size 2480x3508 xc:'#f8f8f4' -font DejaVu-Sans -density 300 -pointsize 10 -fill black \
  -annotate +200+200 "$text" -background '#8a8d90' -rotate 7 -bordercolor '#8a8d90' -border 80 \
  -attenuate 0.3 +noise Gaussian -density 300 -units PixelsPerInch -depth 8 -type truecolor "$work/page.ppm"
convert "$work/page.ppm" -colorspace gray "$work/page.pgm"
best() { # command...: best of 3 runs in ms
  b=""
  for _ in 1 2 3; do
    s=$(date +%s%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s%N)
    t=$(( (e - s) / 1000000 )); [ -z "$b" ] || [ "$t" -lt "$b" ] && b=$t
  done
  echo "$b"
}
op() { # method file: a script that reads the file and runs the method
  cat > "$work/op.lua" <<LUA
local img = Lumbo.Image.new()
Lumbo.Codec.readImage("$2", img, "", 0)
img:$1()
LUA
  best "$lumbo" --renderer null --script "$work/op.lua"
}
row() { # name ours peer peer-name
  awk -v n="$1" -v o="$2" -v p="$3" -v pn="$4" \
    'BEGIN { printf "%-14s %7d ms   %-28s %7d ms   ratio %.1f\n", n, o, pn, p, p / (o > 0 ? o : 1) }'
}
row median "$(op median "$work/page.ppm")" \
  "$(best convert "$work/page.ppm" -statistic Median 3x3 "$work/m.ppm")" "convert -statistic Median"
row deskewFlatbed "$(op deskewFlatbed "$work/page.ppm")" \
  "$(best unpaper --overwrite --no-blackfilter --no-noisefilter --no-blurfilter --no-grayfilter --no-mask-scan --no-mask-center --no-border-align "$work/page.ppm" "$work/u.ppm")" "unpaper (deskew)"
row autoWhite "$(op autoWhite "$work/page.ppm")" \
  "$(best unpaper --overwrite --no-deskew --no-blackfilter --no-noisefilter --no-blurfilter --no-mask-scan "$work/page.ppm" "$work/w.ppm")" "unpaper (gray filter)"
row autoRotate "$(op autoRotate "$work/page.pgm")" \
  "$(best env OMP_THREAD_LIMIT=1 tesseract "$work/page.pgm" - --psm 0)" "tesseract --psm 0"
row optimize2bw2 "$(op optimize2bw2 "$work/page.pgm")" \
  "$(best convert "$work/page.pgm" -lat 25x25-5% "$work/l.pgm")" "convert -lat"
row smooth "$(op smooth "$work/page.ppm")" \
  "$(best convert "$work/page.ppm" -enhance "$work/e.ppm")" "convert -enhance"
