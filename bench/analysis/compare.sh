#!/bin/sh
# Times page detection plus straightening against unpaper (deskew only,
# every other filter off) and ImageMagick -deskew 40% on the same A4 pages:
# 300 dpi RGB and 600 dpi bilevel, text turned by 1.5 degrees on a dark
# scanner background. unpaper takes dark margins for content and finds no
# skew on those, so it is also timed on the same pages with white margins
# (gray, as its colour path finds no mask either), where it does turn them.
# Usage: compare.sh BUILD_DIR   (BUILD_DIR holds bench/analysis/bench_analysis)
set -eu
build=${1:?build directory}
convert=/usr/bin/convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

text=$(i=0; while [ $i -lt 60 ]; do printf 'The scanned page is found on its background and straightened again\\n'; i=$((i+1)); done)
page() { # dpi width height margin-colour output...
  $convert -size "$2x$3" xc:'#fbfaf4' -font DejaVu-Sans -density "$1" -pointsize 10 \
    -fill '#101830' -annotate +"$1"+"$1" "$text" \
    -background "$4" -rotate 1.5 -bordercolor "$4" -border $(($1 / 5)) -depth 8 "$5"
}
page 300 2480 3508 '#303438' "$work/rgb300.ppm"
page 600 4960 7016 '#303438' "$work/gray600.pgm"
$convert "$work/gray600.pgm" -threshold 50% "$work/bw600.pbm"
page 300 2480 3508 '#fbfaf4' "$work/white300.ppm"
$convert "$work/white300.ppm" -colorspace gray -depth 8 "$work/white300.pgm"
page 600 4960 7016 '#fbfaf4' "$work/white600.pgm"
$convert "$work/white600.pgm" -threshold 50% "$work/white600.pbm"

ms() { # best of $runs wall-clock runs of a command, in milliseconds; "-"
  # when it runs past $limit seconds
  best=
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    rc=0
    timeout "$limit" "$@" >/dev/null 2>&1 || rc=$?
    if [ "$rc" -eq 124 ]; then echo -; return; fi
    end=$(date +%s%N)
    t=$(( (end - start) / 1000000 ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}
ratio() { case "$1$2" in *-*) echo "n/a";; *) echo "scale=3; $1 / $2" | bc -l;; esac; }
runs=3
limit=240

# unpaper's gray filter stays on for the white-margin pages: without it the
# page tone hides the mask and unpaper finds no skew there either.
offw="--no-blackfilter --no-noisefilter --no-blurfilter --no-mask-center
 --no-border --no-border-scan --no-border-align --no-wipe --overwrite"
off="$offw --no-grayfilter"
unpaper_angle() { # the skew unpaper detects with options $2, in radians
  # shellcheck disable=SC2086
  unpaper -v $2 "$1" "$work/angle.${1##*.}" 2>&1 | sed -n 's/^rotate ([^)]*): //p' | head -1
}

LUMBO_DESKEW_PAGES=$work "$build/bench/analysis/bench_analysis" \
  --benchmark_filter='BM_DeskewA4' --benchmark_format=csv 2>/dev/null > "$work/ours.csv"

run() { # key file white-margin-file
  ours=$(grep "^\"$1\"" "$work/ours.csv" | cut -d, -f3 | cut -d. -f1)
  ext=${2##*.}
  # shellcheck disable=SC2086
  up=$(ms unpaper $off "$work/$2" "$work/o-up.$ext")
  # shellcheck disable=SC2086
  upio=$(ms unpaper $off --no-deskew "$work/$2" "$work/o-up.$ext")
  wext=${3##*.}
  # shellcheck disable=SC2086
  upw=$(ms unpaper $offw "$work/$3" "$work/o-upw.$wext")
  # shellcheck disable=SC2086
  upwio=$(ms unpaper $offw --no-deskew "$work/$3" "$work/o-upw.$wext")
  # ImageMagick's deskew takes minutes on the 600 dpi page: one run only.
  runs=1
  im=$(ms $convert "$work/$2" -deskew 40% "$work/o-im.$ext")
  runs=3
  imio=$(ms $convert "$work/$2" "$work/o-im.$ext")
  imdeskew=-
  case "$im" in -) ;; *) imdeskew=$((im - imio));; esac
  echo "$2:"
  echo "  lumbo detect+apply (in memory)          $ours ms"
  echo "  unpaper, same file                      $up ms total, $upio ms with --no-deskew (angle found: $(unpaper_angle "$work/$2" "$off"))"
  echo "  unpaper, white margins ($3)  $upw ms total, $upwio ms with --no-deskew (angle found: $(unpaper_angle "$work/$3" "$offw"))"
  echo "  ImageMagick -deskew 40%                 $im ms total (- = over $limit s), $imio ms plain read+write"
  echo "  ratios: lumbo / unpaper total $(ratio "$ours" "$up") (white margins $(ratio "$ours" "$upw")),"
  echo "          lumbo / unpaper deskew part (white margins) $(ratio "$ours" "$((upw - upwio))"),"
  echo "          lumbo / ImageMagick deskew part $(ratio "$ours" "$imdeskew")"
}
run BM_DeskewA4_RGB300 rgb300.ppm white300.pgm
run BM_DeskewA4_Bilevel600 bw600.pbm white600.pbm
