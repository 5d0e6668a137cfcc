#!/bin/sh
# Stands in for an interpreter in the engine's differential tests: runs the
# script given by relative name through $LUMBO with the null renderer.
here=$(cd "$(dirname "$0")" && pwd)
exec "$LUMBO" --renderer null --script "$here/host-cases/run-relative.lua" "$@"
