#!/bin/sh
# Script tests of the real event loop and of windows: build/lumbo with its
# default renderer on a private Xvfb (which picks a free display number
# itself), driven by xdotool and tests/renderers/xsend.py.
# Usage: run-window-case.sh <lumbo> <case> <scripts directory>
set -u
lumbo=$1
case_name=$2
dir=$(cd "$3" && pwd)
xsend="/usr/bin/python3 $dir/../renderers/xsend.py"
work=$(mktemp -d)
xvfb_pid=
lumbo_pid=

cleanup() {
  [ -n "$lumbo_pid" ] && kill "$lumbo_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($case_name): $*"
  for f in out err; do
    [ -s "$work/$f" ] && { echo "--- $f"; cat "$work/$f"; }
  done
  exit 1
}

. "$dir/../support/require-tool.sh"

start_xvfb() {  # screen dpi [extra Xvfb words]
  require_tool /usr/bin/Xvfb
  screen=$1 dpi=$2
  shift 2
  # A display number left from an earlier server of the same case is gone.
  rm -f "$work/display"
  /usr/bin/Xvfb -displayfd 3 -screen 0 "$screen" -dpi "$dpi" -nolisten tcp -noreset "$@" \
    3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  i=0
  until grep -q '^[0-9]' "$work/display" 2>/dev/null; do
    i=$((i + 1))
    [ $i -gt 200 ] && fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    sleep 0.05
  done
  DISPLAY=":$(head -n 1 "$work/display")"
  export DISPLAY
}

# Waits (at most 10 s) for the background lumbo; its status in $status.
wait_lumbo() {
  i=0
  while kill -0 "$lumbo_pid" 2>/dev/null; do
    i=$((i + 1))
    [ $i -gt 200 ] && fail "lumbo did not end"
    sleep 0.05
  done
  wait "$lumbo_pid"
  status=$?
  lumbo_pid=
}

has_line() {
  grep -qxF "$1" "$work/out" || fail "no line '$1'"
}

case "$case_name" in
missing-display)
  # Without a display the default and the x11 renderer refuse to start;
  # the headless one needs none.
  env -u DISPLAY "$lumbo" --script "$dir/print-ok.lua" >"$work/out" 2>"$work/err"
  status=$?
  [ $status -eq 1 ] || fail "status $status"
  [ "$(cat "$work/out")" = "XShm bitmap based renderer initialization failed." ] ||
    fail "message"
  # The diagnostic says which display was meant and how to run without one.
  grep -qxF "lumbo: x11: DISPLAY is not set; to run without a display, start lumbo with --renderer null" \
    "$work/err" || fail "no line naming DISPLAY and --renderer null"
  env DISPLAY=:9999 "$lumbo" --script "$dir/print-ok.lua" >"$work/out" 2>"$work/err"
  status=$?
  [ $status -eq 1 ] || fail ":9999: status $status"
  grep -qF 'lumbo: x11: cannot open the display ":9999" that DISPLAY names; to run without a display, start lumbo with --renderer null' \
    "$work/err" || fail ":9999: no line naming the display"
  env -u DISPLAY "$lumbo" --renderer x11 --script "$dir/print-ok.lua" >"$work/out" 2>"$work/err"
  status=$?
  [ $status -eq 1 ] || fail "x11: status $status"
  [ "$(cat "$work/out")" = "x11 bitmap based renderer (not recommended) initialization failed." ] ||
    fail "x11: message"
  env -u DISPLAY "$lumbo" --renderer null --script "$dir/print-ok.lua" >"$work/out" 2>"$work/err"
  status=$?
  [ $status -eq 0 ] || fail "null: status $status"
  [ "$(cat "$work/out")" = "ok" ] || fail "null: output"
  ;;
loop-order)
  # A pipe that is readable and a timer that is due in the same pass: the
  # callback comes first; Lumbo.exit's code is the process's status.
  start_xvfb 1024x768x24 96
  for renderer in xshm x11; do
    printf 'from the pipe\n' | "$lumbo" --renderer $renderer --script "$dir/loop-order.lua" \
      >"$work/out" 2>"$work/err"
    status=$?
    [ $status -eq 3 ] || fail "$renderer: status $status"
    printf 'callback\t0\tfrom the pipe\ntimer\t1\ntimer\t2\nafter run\n' >"$work/want"
    cmp -s "$work/want" "$work/out" || fail "$renderer: order"
  done
  ;;
numeric-locale)
  # Text input follows the user's locale, numbers never do.
  require_tool /usr/bin/localedef
  localedef -i de_DE -f UTF-8 "$work/de_DE.UTF-8" 2>/dev/null
  [ -d "$work/de_DE.UTF-8" ] || fail "localedef made no de_DE.UTF-8"
  start_xvfb 1024x768x24 96
  env LOCPATH="$work" LC_ALL=de_DE.UTF-8 "$lumbo" --script "$dir/numbers.lua" \
    >"$work/out" 2>"$work/err"
  status=$?
  [ $status -eq 0 ] || fail "status $status"
  [ "$(cat "$work/out")" = "$(printf '1.5\t2.50\t1.5\t0.25')" ] || fail "numbers"
  grep -q "Failed to set locale" "$work/err" && fail "the locale was not taken"
  ;;
window-events)
  # Pointer, keys, a resize and the close request reach the script's
  # function, in logical pixels at 144 dpi (scale 1.5).
  require_tool /usr/bin/xdotool
  require_tool /usr/bin/python3
  start_xvfb 1024x768x24 144
  $xsend map-keys || fail "xsend map-keys"
  # A compose sequence whose text is four characters: each comes as an
  # event of its own, none cut inside its UTF-8 bytes.
  printf '<Multi_key> <m> : "äö€𝄞"\n' >"$work/Compose"
  env LC_ALL=C.UTF-8 XCOMPOSEFILE="$work/Compose" \
    "$lumbo" --script "$dir/window-events.lua" >"$work/out" 2>"$work/err" &
  lumbo_pid=$!
  window=$(timeout 10 xdotool search --sync --onlyvisible --name '^lumbo-events$' | head -n 1)
  [ -n "$window" ] || fail "no window"
  xdotool mousemove --window "$window" 300 150 click 1 || fail "xdotool pointer"
  xdotool windowfocus --sync "$window" key a eacute Multi_key m || fail "xdotool keys"
  xdotool windowsize --sync "$window" 900 600 || fail "xdotool size"
  sleep 0.2
  $xsend delete "$window" || fail "xsend delete"
  wait_lumbo
  [ $status -eq 4 ] || fail "status $status"
  has_line "size	400	300"
  has_line "move	200	100"
  has_line "press	1	200	100"
  has_line "release	1	200	100"
  has_line "key	a	97"
  has_line "key	é	233"
  grep -A3 -xF "key	ä	0" "$work/out" | cut -f 2 | tr -d '\n' >"$work/composed"
  [ "$(cat "$work/composed")" = "äö€𝄞" ] || fail "composed text: $(cat "$work/composed")"
  has_line "frame	600	400"
  has_line "shouldClose"
  has_line "after run"
  [ "$(tail -n 1 "$work/out")" = "after run" ] || fail "events after the loop ended"
  ;;
window-limits)
  start_xvfb 1024x768x24 96
  "$lumbo" --script "$dir/window-limits.lua" >"$work/out" 2>"$work/err"
  status=$?
  [ $status -eq 0 ] || fail "status $status"
  [ "$(cat "$work/out")" = "$(printf 'too large\ttrue\nalive')" ] || fail "output"
  grep -q "^lumbo: x11: a window of 40000x10 pixels is larger than X allows" "$work/err" ||
    fail "no message for the window that is too large"
  ;;
vectorial-scene)
  # A Vectorial on a window shows what the same scene drawn off-screen
  # holds, pixel for pixel, at scale 1.0 (96 dpi) and 1.5 (144 dpi).
  require_tool /usr/bin/xdotool
  require_tool /usr/bin/xwd
  require_tool /usr/bin/compare
  for dpi in 96 144; do
    start_xvfb 1024x768x24 $dpi
    "$lumbo" --script "$dir/vectorial-scene.lua" "$work/offscreen-$dpi.png" \
      >"$work/out" 2>"$work/err" &
    lumbo_pid=$!
    window=$(timeout 10 xdotool search --sync --onlyvisible --name '^lumbo-scene$' | head -n 1)
    [ -n "$window" ] || fail "$dpi dpi: no window"
    i=0
    until grep -qx drawn "$work/out"; do
      i=$((i + 1))
      [ $i -gt 200 ] && fail "$dpi dpi: not drawn"
      sleep 0.05
    done
    xwd -silent -id "$window" >"$work/shot-$dpi.xwd" || fail "$dpi dpi: xwd"
    kill "$lumbo_pid"
    wait "$lumbo_pid" 2>/dev/null
    lumbo_pid=
    kill "$xvfb_pid"
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
    size=$(identify -format '%wx%h' "$work/offscreen-$dpi.png")
    want=$([ $dpi = 96 ] && echo 160x100 || echo 240x150)
    [ "$size" = "$want" ] || fail "$dpi dpi: off-screen size $size, want $want"
    shot=$(convert "xwd:$work/shot-$dpi.xwd" -format '%wx%h' info:)
    [ "$shot" = "$want" ] || fail "$dpi dpi: window size $shot, want $want"
    differing=$(compare -metric AE "xwd:$work/shot-$dpi.xwd" \
      \( "$work/offscreen-$dpi.png" -alpha off \) null: 2>&1)
    [ "$differing" = "0" ] || fail "$dpi dpi: $differing pixels differ from the off-screen drawing"
  done
  ;;
view-image)
  # examples/view.lua shows an image one to one in a window of its size,
  # scales it (bilinear, centred on gray) when the window grows, and quits
  # on q.
  require_tool /usr/bin/xdotool /usr/bin/xwd /usr/bin/convert /usr/bin/compare
  start_xvfb 1024x768x24 96
  convert -size 300x200 gradient:red-blue -fx 'u*0.6+0.4*(i/w)' -depth 8 "$work/picture.png" ||
    fail "convert picture"
  "$lumbo" --script "$dir/../../examples/view.lua" "$work/picture.png" >"$work/out" 2>"$work/err" &
  lumbo_pid=$!
  window=$(timeout 10 xdotool search --sync --onlyvisible --name '^view: picture.png$' | head -n 1)
  [ -n "$window" ] || fail "no window"
  sleep 0.3
  xwd -silent -id "$window" | convert xwd:- "$work/shot.png" || fail "screenshot"
  [ "$(convert "$work/shot.png" -format '%wx%h' info:)" = "300x200" ] || fail "window size"
  differ=$(compare -metric AE -fuzz 1% "$work/shot.png" "$work/picture.png" null: 2>&1)
  [ "$differ" = "0" ] || fail "one to one: $differ pixels differ"
  xdotool windowsize --sync "$window" 600 500 || fail "xdotool size"
  sleep 0.5
  xwd -silent -id "$window" | convert xwd:- "$work/grown.png" || fail "screenshot"
  # 600x400 of picture between gray bands of 50 rows; the outermost pixel
  # rows and columns blend with what lies outside the picture.
  convert "$work/grown.png" -crop 596x396+2+52 +repage "$work/inner.png"
  convert "$work/picture.png" -filter triangle -resize 600x400 -crop 596x396+2+2 +repage \
    "$work/want.png"
  differ=$(compare -metric AE -fuzz 2% "$work/inner.png" "$work/want.png" null: 2>&1)
  [ "$differ" = "0" ] || fail "scaled: $differ pixels differ"
  [ "$(convert "$work/grown.png" -format '%[pixel:p{5,5}] %[pixel:p{594,495}]' info:)" = \
    "srgb(128,128,128) srgb(128,128,128)" ] || fail "gray bands"
  xdotool windowfocus --sync "$window" key q || fail "xdotool key"
  wait_lumbo
  [ $status -eq 0 ] || fail "status $status"
  ;;
window-destroyed)
  # examples/view.lua's window destroyed by another client (as a window
  # manager ending the client does): the script hears a close request and
  # ends as when closed, status 0, with no X error.
  require_tool /usr/bin/xdotool /usr/bin/convert
  start_xvfb 1024x768x24 96
  convert -size 60x40 gradient:red-blue "$work/picture.png" || fail "convert picture"
  "$lumbo" --script "$dir/../../examples/view.lua" "$work/picture.png" >"$work/out" 2>"$work/err" &
  lumbo_pid=$!
  window=$(timeout 10 xdotool search --sync --onlyvisible --name '^view: picture.png$' | head -n 1)
  [ -n "$window" ] || fail "no window"
  xdotool windowclose "$window" || fail "xdotool windowclose"
  wait_lumbo
  [ $status -eq 0 ] || fail "status $status"
  grep -q "unhandled X event\|X Error" "$work/err" && fail "errors: $(cat "$work/err")"
  ;;
window-destroyed-busy)
  # A window redrawn and retitled all the time, destroyed by another client:
  # requests already on their way fail with BadWindow or BadDrawable before
  # the DestroyNotify arrives. They must not end the process with an X
  # error; it ends as when closed. The race is lost some of the time only,
  # hence several rounds.
  require_tool /usr/bin/xdotool
  start_xvfb 640x480x24 96
  cat >"$work/busy.lua" <<'EOF_LUA'
local window
window = Lumbo.Vectorial.new(function(event)
  if event.shouldClose then window:delete(); Lumbo.exit(0) end
end, 0, 0, 300, 200, false)
window:setTitle("busy-window")
window:setHidden(false)
local all, n = Lumbo.Path.new(), 0
all:rect(0, 0, 300, 200)
Lumbo.addTimer(function()
  n = n + 1
  window:color(n % 7 / 7, 0.5, 0.5, 1)
  window:fillPath(all)
  window:update(0, 0, 300, 200)
  window:setTitle("busy-window")
  return true
end, 0.0005)
Lumbo.run()
EOF_LUA
  for round in 1 2 3 4 5 6 7 8; do
    "$lumbo" --script "$work/busy.lua" >"$work/out" 2>"$work/err" &
    lumbo_pid=$!
    window=$(timeout 10 xdotool search --sync --onlyvisible --name '^busy-window$' | head -n 1)
    [ -n "$window" ] || fail "round $round: no window"
    sleep 0.1
    xdotool windowclose "$window" || fail "round $round: xdotool windowclose"
    wait_lumbo
    [ $status -eq 0 ] || fail "round $round: status $status"
    grep -q "unhandled X event\|X Error" "$work/err" && fail "round $round: errors"
    lumbo_pid=
  done
  ;;
*)
  fail "unknown case"
  ;;
esac
exit 0
