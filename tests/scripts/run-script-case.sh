#!/bin/sh
# Runs one script case against the executable and checks status and output.
#   run-script-case.sh <path of lumbo> <case> <scripts directory>
# Expected values come from the system's own tools (stat, ls, uname, env).
lumbo="$1"; case_name="$2"; dir="$3"
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; exit 1; }
run() { "$lumbo" "$@" >"$work/out" 2>"$work/err"; status=$?; }
script() { name="$1"; shift; run --renderer null --script "$dir/$name" "$@"; }
expect_status() { [ "$status" = "$1" ] || fail "exit status $status, wanted $1"; }
expect_out() { [ "$(cat "$work/out")" = "$1" ] || fail "standard output differs from: $1"; }
# The line after the first line equal to $1 on standard error must contain $2.
expect_err_pair() {
    awk -v head="$1" -v body="$2" 'found { exit index($0, body) ? 0 : 1 } $0 == head { found = 1 }
        END { if (!found) exit 1 }' "$work/err" || fail "no '$1' followed by '$2' on standard error"
}

case "$case_name" in
renderer-missing)
    run --renderer nosuch --script "$dir/ok.lua"
    expect_status 1
    [ "$(cat "$work/out")" = "renderer nosuch not available" ] || fail "message"
    [ ! -s "$work/err" ] || fail "nothing may run before the renderer is found"
    ;;
arg-layout)
    script args.lua a "b c"
    expect_status 0; expect_out "ok"
    grep -qx "Loading: $dir/args.lua" "$work/err" || fail "no Loading line"
    grep -qx "$lumbo" "$work/err" || fail "program path not printed"
    ;;
script-error)
    script fail.lua
    expect_status 1
    expect_err_pair "there were errors executing $dir/fail.lua:" "failing on purpose"
    ;;
error-object)
    script fail-table.lua
    expect_status 1
    expect_err_pair "there were errors executing $dir/fail-table.lua:" "(error object is a table value)"
    ;;
syntax-error)
    script syntax.lua.txt
    expect_status 1
    expect_err_pair "there were errors loading $dir/syntax.lua.txt:" "syntax.lua.txt"
    [ "$(grep -c '^there were errors' "$work/err")" = 1 ] || fail "reported more than once"
    ;;
missing-script)
    # A missing script is reported once, naming it.
    (cd "$work" && "$lumbo" --renderer null --script no-such-script.lua >out 2>err); status=$?
    expect_status 1
    [ "$(grep -c '^there were errors loading no-such-script.lua:$' "$work/err")" = 1 ] ||
        fail "one load report expected"
    ;;
relative-script)
    # Found in the working directory, which stays the user's: the script sees
    # it and its relative names resolve there, even when a script of the same
    # name lies beside the executable.
    cp "$dir/where.lua" "$work/where.lua"
    mkdir "$work/bin"
    cp "$lumbo" "$work/bin/lumbo"
    echo 'print("the one beside the executable")' >"$work/bin/where.lua"
    (cd "$work" && "$work/bin/lumbo" --renderer null --script where.lua >out 2>err); status=$?
    expect_status 0
    expect_out "ok"
    # Named by an absolute path: files it writes land in the working directory.
    mkdir "$work/user"
    echo 'local f = assert(io.open("written-here.txt", "w")) f:write("x") f:close() print("ok")' \
        >"$work/abs.lua"
    (cd "$work/user" && "$lumbo" --renderer null --script "$work/abs.lua" >../out 2>../err); status=$?
    expect_status 0
    [ -e "$work/user/written-here.txt" ] || fail "output not next to the user's files"
    # Not in the working directory: looked up beside the executable.
    echo 'print("found beside the executable")' >"$work/bin/only-there.lua"
    (cd "$work/user" && "$work/bin/lumbo" --renderer null --script only-there.lua >../out 2>../err)
    status=$?
    expect_status 0
    expect_out "found beside the executable"
    ;;
os-exit|open-at-end)
    # Documents and a finalizer left to the end of the script, or to os.exit:
    # both documents completed, the finalizer run (its output not lost), no
    # temporary files left, the exit code kept.
    if [ "$case_name" = os-exit ]; then
        script two-pages-left-open.lua "$work" 3
        expect_status 3
    else
        script two-pages-left-open.lua "$work"
        expect_status 0
    fi
    expect_out finalized
    [ "$(cat "$work/finalized.txt" 2>/dev/null)" = finalized ] || fail "finalized.txt not written"
    [ "$(pdfinfo "$work/out.pdf" 2>/dev/null | awk '/^Pages:/ { print $2 }')" = 2 ] ||
        fail "out.pdf is not a complete two-page PDF"
    qpdf --check "$work/out.pdf" >/dev/null 2>&1 || fail "qpdf rejects out.pdf"
    [ "$(tiffinfo "$work/out.tif" 2>/dev/null | grep -c 'TIFF Directory')" = 2 ] ||
        fail "out.tif is not a complete two-page TIFF"
    ls -A "$work" | grep -q '^\.' && fail "temporary files left: $(ls -A "$work")"
    ;;
interrupted-job)
    # SIGINT or SIGTERM in the middle of a job: the old targets stay as they
    # were, no temporary file is left, the status says the signal ended it.
    for signal in INT TERM; do
        echo old-pdf >"$work/job.pdf"; echo old-tif >"$work/job.tif"
        # The previous round's "started" must not stand for this one's.
        rm -f "$work/out"
        # Started in the background with SIGINT at its default (a background
        # job of a script shell would ignore it), signalled once the first
        # page is in, however slow the build.
        /usr/bin/python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.execv(sys.argv[1], sys.argv[1:])' "$lumbo" --renderer null --script "$dir/slow-pages.lua" \
            "$work" 200 >"$work/out" 2>"$work/err" &
        pid=$!
        for i in $(seq 600); do grep -q started "$work/out" 2>/dev/null && break; sleep 0.05; done
        grep -q started "$work/out" || fail "SIG$signal: the job had not started"
        kill -$signal $pid
        wait $pid
        status=$?
        [ $status -gt 128 ] || fail "SIG$signal: exit status $status"
        [ "$(cat "$work/job.pdf")" = old-pdf ] && [ "$(cat "$work/job.tif")" = old-tif ] ||
            fail "SIG$signal: old targets changed"
        ls -A "$work" | grep -q '^\.' && fail "SIG$signal: temporary files left: $(ls -A "$work")"
    done
    ;;
file-size-limit)
    # Documents that cannot be completed (the file-size limit stops them):
    # delete() is false, the exit status fails, the old targets stay.
    echo old-pdf >"$work/job.pdf"; echo old-tif >"$work/job.tif"
    (ulimit -f 50; trap '' XFSZ; exec "$lumbo" --renderer null --script "$dir/slow-pages.lua" "$work" 3 \
        >"$work/out" 2>"$work/err"); status=$?
    [ $status = 1 ] || fail "exit status $status, wanted 1"
    grep -q "^delete	false	false$" "$work/out" || fail "delete() did not report the failure"
    [ "$(cat "$work/job.pdf")" = old-pdf ] && [ "$(cat "$work/job.tif")" = old-tif ] ||
        fail "old targets changed"
    grep -q "lumbo: PDFCodec: $work/job.pdf: " "$work/err" || fail "no line naming job.pdf"
    # Left to the collector: the same failure makes the status fail.
    (ulimit -f 50; trap '' XFSZ; exec "$lumbo" --renderer null --script "$dir/two-pages-left-open.lua" \
        "$work" 0 >"$work/out" 2>"$work/err"); status=$?
    [ $status = 1 ] || fail "collected documents: exit status $status, wanted 1"
    ;;
default-script)
    # Main.qbn is looked up next to the executable only, never in the user's
    # directory.
    echo 'print("wrong Main.qbn")' >"$work/Main.qbn"
    (cd "$work" && "$lumbo" --renderer null >out 2>err); status=$?
    grep -q "wrong Main.qbn" "$work/out" && fail "Main.qbn taken from the working directory"
    if [ ! -e "$(dirname "$lumbo")/Main.qbn" ]; then
        expect_status 1
        [ "$(grep -c '^there were errors loading Main.qbn:$' "$work/err")" = 1 ] ||
            fail "one load report, no retry in the working directory"
    fi
    ;;
default-script-found)
    # A copy of the executable with its own Main.qbn: found by the program
    # path, and through /proc when started by the search path; the one in the
    # user's directory is never taken.
    mkdir "$work/bin" "$work/user"
    cp "$lumbo" "$work/bin/lumbo"
    echo 'print("next to the executable", arg[0])' >"$work/bin/Main.qbn"
    echo 'print("wrong Main.qbn")' >"$work/user/Main.qbn"
    (cd "$work/user" && "$work/bin/lumbo" --renderer null extra >../out 2>../err); status=$?
    expect_status 0; expect_out "$(printf 'next to the executable\tnull')"
    (cd "$work/user" && PATH="$work/bin:$PATH" lumbo --renderer null >../out 2>../err); status=$?
    expect_status 0; expect_out "$(printf 'next to the executable\tnull')"
    # An empty --script name means the default and prints no Loading line.
    (cd "$work/user" && "$work/bin/lumbo" --renderer null --script "" >../out 2>../err); status=$?
    expect_status 0; expect_out "$(printf 'next to the executable\t')"
    grep -q '^Loading' "$work/err" && fail "Loading line for an empty name"
    ;;
null-run)
    script null-run.lua
    expect_status 0; expect_out "returned"
    ;;
filesystem)
    mkdir "$work/tree" && printf 'hello' >"$work/tree/file" && mkdir "$work/tree/sub" &&
        : >"$work/tree/.hidden"
    listing=$(ls -a "$work/tree" | sort | tr '\n' ' ')
    file_stat=$(stat -c '%s %Y %Z %u %g' "$work/tree/file")
    dir_stat=$(stat -c '%s %Y %Z %u %g' "$work/tree/sub")
    script filesystem.lua "$work/tree" "$listing" "$file_stat" "$dir_stat"
    expect_status 0; expect_out "ok"
    [ -d "$work/tree/made" ] || fail "mkdir made nothing"
    [ "$(stat -c %a "$work/tree/made")" = 755 ] || fail "default mode 0755 (umask $(umask))"
    [ "$(stat -c %a "$work/tree/made700")" = 700 ] || fail "mode 0700"
    ;;
environment)
    LUMBO_TEST_VALUE="from the shell" script environment.lua "$(uname -s)" "$(uname -r)" \
        "$(env | grep '^HOME=' | cut -d= -f2-)"
    expect_status 0; expect_out "ok"
    ;;
host-errors)
    script host-errors.lua
    expect_status 0; expect_out "ok"
    ;;
static-modules)
    # The built-in modules come from static archives: no Lua library is
    # loaded at run time.
    ldd "$lumbo" >"$work/out" 2>"$work/err" || fail "ldd failed"
    grep -qi 'lua' "$work/out" && fail "a shared Lua library is linked"
    ;;
startup-tables)
    # No file computes AGG's sRGB tables at start: they come back when a file
    # includes AGG's colours without image/agg_color_rgba.hh.
    nm "$lumbo" >"$work/out" 2>"$work/err" || fail "nm failed"
    grep -q 'sRGB_conv_base' "$work/out" && fail "AGG's sRGB tables are in the executable"
    ;;
modules)
    script modules.lua
    expect_status 0; expect_out "ok"
    ;;
*)
    echo "unknown case $case_name"; exit 2 ;;
esac
exit 0
