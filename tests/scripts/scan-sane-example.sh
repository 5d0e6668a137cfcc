#!/bin/sh
# examples/scan-sane.lua against the SANE test backend: three pages from the
# document feeder filed as a Group 4 TIFF and a PDF that libtiff's tools and
# qpdf accept. Usage: scan-sane-example.sh <lumbo> <examples directory> <work directory>
set -u
lumbo=$1 examples=$2 work=$3
rm -rf "$work" && mkdir -p "$work" || exit 1
"$lumbo" --renderer null --script "$examples/scan-sane.lua" --resolution=50 --adf --pages=3 \
  "$work" > "$work/out" 2>&1 || { cat "$work/out"; echo "FAIL: the example failed"; exit 1; }
cat "$work/out"
[ "$(grep -c '^scanned page' "$work/out")" = 3 ] || { echo "FAIL: not three progress lines"; exit 1; }
[ "$(tiffinfo "$work/scan.tif" 2>/dev/null | grep -c 'Compression Scheme: CCITT Group 4')" = 3 ] ||
  { echo "FAIL: tiffinfo does not see three Group 4 pages"; exit 1; }
qpdf --check "$work/scan.pdf" | grep -q "No syntax or stream encoding errors" ||
  { echo "FAIL: qpdf --check"; exit 1; }
[ "$(pdfinfo "$work/scan.pdf" | awk '/^Pages:/ {print $2}')" = 3 ] || { echo "FAIL: not 3 PDF pages"; exit 1; }
echo PASS
