#!/bin/bash
# Composes a phone photo of a printed page with a patch of glare, on a dark
# textured surround, padded with pure black bars at its sides: where the
# bars meet the surround they look like marks on dark paper, and the check
# of the fixed cut counted them as marks kept whole.
#
#   glare-padded.sh OUT.jpg            (parameters from the environment)
#
# glare-padded.jpg beside it is `glare-padded.sh glare-padded.jpg`.
#
# Text: tests/scripts/texts/archive-en.txt, in DejaVu Sans.
# Everything else is drawn here (ImageMagick 6, /usr/bin/convert); seeds are
# fixed, so the same parameters give the same picture.
set -euo pipefail
out=${1:?usage: glare-padded.sh OUT.jpg}
IM=/usr/bin/convert
TEXT=${TEXT:-$(dirname "$0")/../texts/archive-en.txt}

W=${W:-960} H=${H:-704}
BAR=${BAR:-113}          # black bar at each side
CHAIR=${CHAIR:-70}       # surround visible between the left bar and the page
CHAIRR=${CHAIRR:-$CHAIR}  # the same at the right
CHAIRLO=${CHAIRLO:-62} CHAIRHI=${CHAIRHI:-80}   # levels of the surround's texture
PAPER=${PAPER:-190} INK=${INK:-10}              # levels of the paper and the print
PT=${PT:-17}             # type size in pixels
FONT=${FONT:-DejaVu-Sans}
SOFT=${SOFT:-0.5}        # the lens's blur (sigma)
LEAD=${LEAD:-4}          # extra space between lines
GX=${GX:-600} GY=${GY:-302} GRX=${GRX:-240} GRY=${GRY:-151}  # glare ellipse
GSOFT=${GSOFT:-40}       # its soft edge (blur sigma)
GLARE=${GLARE:-0.25}     # its strength: the share of the way to white at its middle
SHADE=${SHADE:-0.12}     # depth of the crumpled page's shading
NOISE=${NOISE:-0.2}
QUALITY=${QUALITY:-75}
SEED=${SEED:-7}

# A level of 0 .. 255 as a percentage, as +level takes it at any depth.
pc() { awk "BEGIN{print 100*$1/255 \"%\"}"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The text in two columns, from the top of the picture to its bottom: the
# page reaches beyond both, so no page stands out from the surround.
PX0=$((BAR + CHAIR)) PX1=$((W - BAR - CHAIRR))
PW=$((PX1 - PX0))
MARGIN=22 GAP=18
CW=$(((PW - 2 * MARGIN - GAP) / 2))
chars=$((CW * 100 / (PT * 56)))   # about the characters a line of CW pixels holds
for _ in 1 2 3 4 5 6 7 8 9 10; do tr '\n' ' ' < "$TEXT"; done | tr -s ' ' |
  fold -s -w "$chars" > "$work/lines"
lines_per_col=$(((H + 2 * PT) / (PT + LEAD) + 1))
column() {
  local from=$1
  local args=()
  while IFS= read -r line; do
    args+=("label:${line:- }")
  done < <(sed -n "${from},$((from + lines_per_col - 1))p" "$work/lines")
  $IM -background white -fill black -font "$FONT" -pointsize "$PT" \
      "${args[@]}" -gravity west -extent "${CW}x$((PT + LEAD))" -append \
      -gravity north -extent "${CW}x$((H + PT))" -crop "${CW}x${H}+0+$((PT / 2))" +repage \
      -colorspace gray "$work/col$from.png"
}
column 1
column $((lines_per_col + 1))
$IM -size "${PW}x${H}" xc:white \
    "$work/col1.png" -geometry "+${MARGIN}+0" -composite \
    "$work/col$((lines_per_col + 1)).png" -geometry "+$((MARGIN + CW + GAP))+0" -composite \
    -colorspace gray "$work/text.png"

# Paper and print, softened as a phone's lens does, shaded by the creases.
$IM "$work/text.png" +level "$(pc "$INK"),$(pc "$PAPER")" -blur "0x$SOFT" "$work/page.png"
$IM -size $((PW / 8))x$((H / 8)) -seed "$SEED" plasma:fractal -colorspace gray \
    -blur 0x3 -auto-level -resize "${PW}x${H}!" \
    +level "$(awk "BEGIN{print 100*(1-$SHADE)}")%,100%" "$work/shade.png"
$IM "$work/page.png" "$work/shade.png" -compose multiply -composite "$work/page.png"

# The dark chair around it.
$IM -size $((W / 4))x$((H / 4)) -seed $((SEED + 1)) plasma:fractal -colorspace gray \
    -blur 0x1 -auto-level -resize "${W}x${H}!" +level "$(pc "$CHAIRLO"),$(pc "$CHAIRHI")" "$work/chair.png"
# Optionally lit only in a band of rows (BAND="Y0 Y1"), DIM of that light
# elsewhere.
if [ -n "${BAND:-}" ]; then
  read -r Y0 Y1 <<< "$BAND"
  $IM -size "${W}x${H}" xc:"gray($(awk "BEGIN{print 100*${DIM:-0.5}}")%)" -fill white \
      -draw "rectangle 0,$Y0 $((W - 1)),$Y1" -blur 0x12 "$work/band.png"
  $IM "$work/chair.png" "$work/band.png" -compose multiply -composite "$work/chair.png"
fi
$IM "$work/chair.png" "$work/page.png" -geometry "+${PX0}+0" -composite "$work/scene.png"

# The glare: a soft patch lifting paper and print toward white.
S=8
$IM -size $((W / S))x$((H / S)) xc:black -fill white \
    -draw "ellipse $((GX / S)),$((GY / S)) $((GRX / S)),$((GRY / S)) 0,360" \
    -blur "0x$(awk "BEGIN{print $GSOFT/$S}")" -resize "${W}x${H}!" \
    -evaluate multiply "$GLARE" "$work/glare.png"
$IM "$work/scene.png" "$work/glare.png" -compose screen -composite "$work/scene.png"

# A phone's noise and colour, then the pure black bars the picture was
# padded with, then JPEG without a resolution (-strip): the scan job
# then assumes 300 dpi, tiles of 47 pixels.
$IM "$work/scene.png" -seed "$SEED" -attenuate "$NOISE" +noise Gaussian -colorspace gray \
    -colorspace sRGB -type TrueColor \
    -channel B -evaluate multiply 0.93 -channel R -evaluate multiply 1.02 +channel \
    -fill black -draw "rectangle 0,0 $((BAR - 1)),$((H - 1))" \
    -draw "rectangle $((W - BAR)),0 $((W - 1)),$((H - 1))" \
    -strip -sampling-factor 2x2 -quality "$QUALITY" "$out"
