-- One whole-process job for bench/bindings/jobs/run, the same work its peer command
-- does from the same file:
--   job.lua decode <in>               decode the pixels, write nothing
--   job.lua convert <in> <out>        read and write in the format of <out>
--   job.lua turn <in> <out>           a quarter turn clockwise, then write
--   job.lua tiff <in> <out> <comp>    every page into one TIFF ("none", "g4")
--   job.lua pdf <out> <in> ...        one PDF page per input page, images
--                                     passed on as they are where possible
local Image, Codec, PDFCodec = Lumbo.Image, Lumbo.Codec, Lumbo.PDFCodec
local op = arg[1]

local function read(file, image, index)
  local count = Codec.readImage(file, image, "", index or 0)
  assert(count > 0, "cannot read " .. file)
  return count
end

if op == "decode" then
  local image = Image.new()
  read(arg[2], image)
  image:pixel(0, 0)  -- decoding is lazy: ask for the pixels
elseif op == "convert" or op == "turn" then
  local image = Image.new()
  read(arg[2], image)
  if op == "turn" then image:rotate(90) end
  assert(Codec.writeImage(arg[3], image, 75, ""), "cannot write " .. arg[3])
elseif op == "tiff" then
  local out = Codec.new(arg[3])
  local image = Image.new()
  local count = read(arg[2], image)
  for index = 0, count - 1 do
    if index > 0 then read(arg[2], image, index) end
    image:pixel(0, 0)
    assert(out:writeMultiImage(image, 0, arg[4], index), "cannot write " .. arg[3])
  end
  assert(out:delete(), "cannot complete " .. arg[3])
elseif op == "pdf" then
  local pdf = PDFCodec.new(arg[2], "pdf", "bench")
  local image = Image.new()
  for i = 3, #arg do
    local count = read(arg[i], image)
    for index = 0, count - 1 do
      if index > 0 then read(arg[i], image, index) end
      local xres, yres = image:resolution()
      local w, h = image:size()
      w, h = w * 72 / (xres > 0 and xres or 72), h * 72 / (yres > 0 and yres or 72)
      assert(pdf:beginPage(w, h) and pdf:showImage(image, 0, 0, w, h, 0, ""))
    end
  end
  assert(pdf:delete(), "cannot complete " .. arg[2])
else
  error("usage: job.lua decode|convert|turn|tiff|pdf ...", 0)
end
