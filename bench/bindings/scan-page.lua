-- One page of examples/scan.lua at a time, for bench_bindings: the sample
-- scans of tools/make-samples (A4, 300 dpi) are read once; each run
-- deskews a copy, makes it bilevel and encodes it as Group 4 TIFF and PDF.
local scanPage = {}

function scanPage.load(directory)
  scanPage.colour = Lumbo.Image.new()
  scanPage.gray = Lumbo.Image.new()
  assert(Lumbo.Codec.readImage(directory .. "/scan-1.jpg", scanPage.colour, "", 0) > 0)
  assert(Lumbo.Codec.readImage(directory .. "/scan-2.tif", scanPage.gray, "", 0) > 0)
  scanPage.colour:pixel(0, 0)  -- decode now, not in the first run
end

-- Detection and cut-out only.
function scanPage.deskew(scan)
  local page = scan:deskewApply(scan:deskewParameters(16, 16), false)
  page:delete()
end

-- The whole job for one page, the files written to memory and /dev/null.
function scanPage.job(scan)
  local page = scan:deskewApply(scan:deskewParameters(16, 16), false)
  page:colorspace("gray")
  page:optimize2bw()
  page:colorspace("bw")
  assert(page:writeImageMem("tif", 0, "g4"))
  assert(Lumbo.Codec.writeImage("pdf:/dev/null", page, 0, ""))
  page:delete()
end

return scanPage
