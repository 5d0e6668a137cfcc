-- Writes two PDF pages and a two-page TIFF and leaves both documents open,
-- then ends: through os.exit(arg[2]) when an exit code is given, at the end
-- of the script otherwise. Ending the state completes both documents and runs
-- the script's own finalizer, which writes a line to standard output and to
-- arg[1]/finalized.txt.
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
finalized = newproxy(true)
getmetatable(finalized).__gc = function()
  io.write("finalized\n")
  local f = assert(io.open(dir .. "/finalized.txt", "w"))
  f:write("finalized\n")
  f:close()
end
if arg[2] then os.exit(tonumber(arg[2])) end
