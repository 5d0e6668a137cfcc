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
    ;;
missing-script)
    # Relative name: tried in the executable's directory, then in the start
    # directory; both fail.
    (cd "$work" && "$lumbo" --renderer null --script no-such-script.lua >out 2>err); status=$?
    expect_status 1
    [ "$(grep -c '^there were errors loading no-such-script.lua:$' "$work/err")" = 2 ] ||
        fail "two load reports expected"
    ;;
relative-script)
    # Found on the retry in the start directory; the script sees that directory.
    cp "$dir/where.lua" "$work/where.lua"
    (cd "$work" && "$lumbo" --renderer null --script where.lua >out 2>err); status=$?
    expect_status 0
    expect_out "ok"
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
modules)
    script modules.lua
    expect_status 0; expect_out "ok"
    ;;
*)
    echo "unknown case $case_name"; exit 2 ;;
esac
exit 0
