-- Files arg[2] pages into <arg[1]>/job.pdf and job.tif, slowly enough to be
-- interrupted in the middle; prints "started" once the first page is in.
local dir, count = arg[1], tonumber(arg[2])
-- Noise, so that no compression makes the files small.
math.randomseed(7)
local bytes = {}
for i = 1, 120000 do bytes[i] = string.char(math.random(0, 255)) end
local page = Lumbo.Image.new()
page:setImageData(400, 300, 1, 8, table.concat(bytes))
local pdf = Lumbo.PDFCodec.new(dir .. "/job.pdf", "pdf", "interrupt test")
local tiff = Lumbo.Codec.new(dir .. "/job.tif")
for i = 1, count do
  pdf:beginPage(400, 300)
  pdf:showImage(page, 0, 0, 400, 300, 80, "flate")
  tiff:writeMultiImage(page, 0, "", i - 1)
  if i == 1 then print("started") io.stdout:flush() end
  local start = os.clock()
  while os.clock() - start < 0.1 do end  -- busy: os.execute would hold signals off
end
local pdfDone, tiffDone = pdf:delete(), tiff:delete()
print("delete", pdfDone, tiffDone)
if not (pdfDone and tiffDone) then error("the documents could not be completed", 0) end
