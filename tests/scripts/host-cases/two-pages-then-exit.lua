-- Writes two PDF pages and a two-page TIFF, then leaves with os.exit(arg[2])
-- while both documents are still open: closing the state completes them.
local dir = arg[1]
math.randomseed(3)
local bytes = {}
for i = 1, 120000 do bytes[i] = string.char(math.random(0, 255)) end
local page = Lumbo.Image.new()
page:setImageData(400, 300, 1, 8, table.concat(bytes))
local pdf = Lumbo.PDFCodec.new(dir .. "/out.pdf", "pdf", "exit test")
local tiff = Lumbo.Codec.new(dir .. "/out.tif")
for i = 1, 2 do
  assert(pdf:beginPage(400, 300) and pdf:showImage(page, 0, 0, 400, 300, 80, "flate"))
  assert(tiff:writeMultiImage(page, 0, "", i - 1))
end
os.exit(tonumber(arg[2]) or 0)
