-- The steps of examples/scan.lua for each page, timed one by one (processor
-- time from os.clock), without the optional text recognition:
--   scan-stages.lua <output directory> <rounds> <scan> [<scan> ...]
-- Every page of every scan is filed <rounds> times into one TIFF and one
-- PDF; prints the seconds per page of each stage.
local Image, Codec, PDFCodec = Lumbo.Image, Lumbo.Codec, Lumbo.PDFCodec
local outdir, rounds = arg[1], tonumber(arg[2])
local tiff = Codec.new(outdir .. "/stages.tif")
local pdf = PDFCodec.new(outdir .. "/stages.pdf", "pdf", "bench")
local names = {"read", "deskew detect", "deskew apply", "gray", "optimize2bw", "bw", "G4 TIFF",
               "PDF page"}
local total, pages = {}, 0
for _, n in ipairs(names) do total[n] = 0 end
local last
local function mark(name)
  local now = os.clock()
  total[name] = total[name] + (now - last)
  last = now
end

local scan = Image.new()
for _ = 1, rounds do
  for i = 3, #arg do
    local index, count = 0, 1
    while index < count do
      last = os.clock()
      count = Codec.readImage(arg[i], scan, "", index)
      assert(count > 0)
      scan:pixel(0, 0)
      mark("read")
      local rect = scan:deskewParameters(16, 16)
      mark("deskew detect")
      local page = scan:deskewApply(rect, false)
      mark("deskew apply")
      page:colorspace("gray")
      mark("gray")
      page:optimize2bw()
      mark("optimize2bw")
      page:colorspace("bw")
      mark("bw")
      assert(tiff:writeMultiImage(page, 0, "g4", pages))
      mark("G4 TIFF")
      local xres, yres = page:resolution()
      local w, h = page:size()
      w, h = w * 72 / (xres > 0 and xres or 72), h * 72 / (yres > 0 and yres or 72)
      assert(pdf:beginPage(w, h) and pdf:showImage(page, 0, 0, w, h, 0, ""))
      mark("PDF page")
      page:delete()
      pages = pages + 1
      index = index + 1
    end
  end
end
assert(tiff:delete() and pdf:delete())
local sum = 0
for _, n in ipairs(names) do
  print(string.format("%-14s %7.1f ms per page", n, total[n] * 1000 / pages))
  sum = sum + total[n]
end
print(string.format("%-14s %7.1f ms per page, %d pages", "all", sum * 1000 / pages, pages))
