#!/bin/sh
# The page-analysis driver on files ImageMagick draws: the blocks of a page,
# a logo found on it, the shapes of its letters, and one clear line for a
# file that is not an image.
#   page-analysis-driver.sh DRIVER
set -u
driver=$1
convert=/usr/bin/convert
if [ ! -x "$convert" ]; then
  echo "required tool missing: $convert"
  [ "${CI:-}" = "true" ] && exit 1
  exit 77
fi
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$convert" -size 400x300 xc:white -fill black -draw 'rectangle 20,20 380,40' \
  -draw 'rectangle 20,70 180,280' -draw 'rectangle 220,70 380,160' "$dir/page.pgm" || exit 1
blocks=$("$driver" segment "$dir/page.pgm" 128 15 15) || fail "segment failed"
expected="20 20 361 21
20 70 161 211
220 70 161 211"
[ "$blocks" = "$expected" ] || fail "blocks: $blocks"

"$convert" -size 130x100 xc:white -fill black -draw 'circle 35,35 35,10' -fill white \
  -draw 'circle 35,35 35,22' -fill black -draw 'polygon 75,85 125,85 100,40' \
  -draw 'rectangle 10,75 55,92' "$dir/logo.pgm" || exit 1
"$convert" -size 500x400 xc:white "$dir/logo.pgm" -geometry +200+150 -composite "$dir/page2.pgm"
result=$("$driver" match "$dir/logo.pgm" "$dir/page2.pgm" | tail -1) || fail "match failed"
# Turned coordinates are truncated, so a small turn can stand for a pixel
# of translation: the pose is checked within a pixel and half a degree.
echo "$result" | awk '$1 == "score" && $2 > 0.99 && ($4 - 200) ^ 2 <= 1 && ($5 - 150) ^ 2 <= 1 &&
  $7 * $7 <= 0.25 { ok = 1 } END { exit !ok }' || fail "match: $result"

"$driver" contours "$dir/logo.pgm" | head -1 | grep -q '^CONTOURS v1 4$' || fail "contours"

# Letter shapes: one line of 192 cells per letter of a line of text, and
# a refused turn.
"$convert" -size 1200x400 xc:white -density 150 -units PixelsPerInch -font DejaVu-Serif \
  -pointsize 14 -fill black -annotate +40+80 'The quick brown fox jumps over the lazy dog' \
  -annotate +40+120 'Pack my box with five dozen liquor jugs, said he' \
  -annotate +40+160 'How vexingly quick daft zebras jump over it all' \
  -annotate +40+200 'Sphinx of black quartz, judge my vow once more' "$dir/text.pgm" || exit 1
"$driver" shapes "$dir/text.pgm" 180 > "$dir/shapes" || fail "shapes failed"
awk 'length($0) != 384 || $0 !~ /^[0-9a-f]+$/ { bad = 1 } END { exit bad || NR < 100 }' \
  "$dir/shapes" || fail "shapes: $(wc -l < "$dir/shapes") lines"
"$driver" shapes "$dir/text.pgm" 45 2>/dev/null && fail "a turn of 45 accepted"

printf 'not an image' > "$dir/junk.pgm"
message=$("$driver" segment "$dir/junk.pgm" 2>&1 >/dev/null) && fail "junk accepted"
case "$message" in
  *"lumbo: page analysis: $dir/junk.pgm: not a readable image"*) ;;
  *) fail "message: $message" ;;
esac
"$driver" 2>/dev/null && fail "no arguments accepted"
echo "page analysis driver: ok"
