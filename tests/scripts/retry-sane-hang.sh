#!/bin/sh
# Runs a test that scans from the SANE test backend, once more if it hangs.
# The backend cancels its reader thread asynchronously when a frame ends; a
# cancel that lands inside malloc leaves the allocator's lock held, and the
# thread's exit (or the next allocation in that arena) then waits forever.
# scanimage hangs the same way; it happens in about one run in a hundred
# under load. A hang is told apart from a failure by the time limit, and a
# second hang fails the test. LUMBO_HANG_LIMIT gives a slower build (the
# sanitizer build) a longer limit than 40 s.
# Usage: retry-sane-hang.sh <command> [<argument> ...]
limit=${LUMBO_HANG_LIMIT:-40}
timeout "$limit" "$@"
status=$?
[ "$status" = 124 ] || exit "$status"
echo "the SANE test backend hung for ${limit} s (reader thread deadlocked); running again"
timeout "$limit" "$@"
status=$?
[ "$status" = 124 ] && echo "FAIL: hung again for ${limit} s"
exit "$status"
