#!/bin/sh
# Runs one binding test script with the headless renderer in a fresh work
# directory. Usage: run-script.sh <lumbo> <script> <work directory>
# Absolute paths: lumbo runs its script from its own directory.
absolute() { case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
lumbo=$(absolute "$1")
script=$(absolute "$2")
work=$(absolute "$3")
rm -rf "$work" && mkdir -p "$work" || exit 1
output=$("$lumbo" --renderer null --script "$script" "$work" "$lumbo" 2>&1)
status=$?
printf '%s\n' "$output"
case "$output" in
  *"there were errors"*) exit 1 ;;
esac
printf '%s\n' "$output" | grep -qx PASS || exit 1
exit $status
