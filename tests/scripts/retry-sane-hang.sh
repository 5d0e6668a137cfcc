#!/bin/sh
# Runs a test that scans from the SANE test backend, again if it hangs.
# The backend cancels its reader thread asynchronously when a frame ends; a
# cancel that lands inside malloc leaves the allocator's lock held, and the
# thread's exit (or the next allocation in that arena) then waits forever.
# scanimage hangs the same way; it happens in about one run in a hundred
# under load, and under the sanitizers' allocator in nearly one run in two
# (a run that hung twice failed the sanitizer build's CI). A hang is told
# apart from a failure by the time limit; LUMBO_HANG_TRIES hangs in a row
# fail the test. LUMBO_HANG_LIMIT and LUMBO_HANG_TRIES give a slower build
# (the sanitizer build) its own limit and more tries than 40 s and 2.
# Usage: retry-sane-hang.sh <command> [<argument> ...]
limit=${LUMBO_HANG_LIMIT:-40}
tries=${LUMBO_HANG_TRIES:-2}
try=1
while :; do
  timeout "$limit" "$@"
  status=$?
  [ "$status" = 124 ] || exit "$status"
  if [ "$try" -ge "$tries" ]; then
    echo "FAIL: the SANE test backend hung $tries times for ${limit} s"
    exit "$status"
  fi
  echo "the SANE test backend hung for ${limit} s (reader thread deadlocked); running again"
  try=$((try + 1))
done
