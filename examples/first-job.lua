-- Lumbo's first job: read a scanned page, report on it and write cleaned-up
-- versions of it.
--   lumbo --renderer null --script first-job.lua <page image> <output dir>

-- Line by line, so that the progress shows also in a log or through a pipe.
io.stdout:setvbuf("line")
local input, outdir = arg[1], arg[2]
if not (input and outdir) then
  -- an error, so that lumbo's exit status tells the shell (Lumbo.exit does
  -- not end a script run with the headless renderer)
  error("usage: first-job.lua <page image> <output directory>", 0)
end
local Image, Codec = Lumbo.Image, Lumbo.Codec

local function load(file)
  local page = Image.new()
  if Codec.readImage(file, page, "", 0) <= 0 then error("cannot read " .. file, 0) end
  return page
end

local function save(page, name, what)
  local file = outdir .. "/" .. name
  if not Codec.writeImage(file, page, 85, "") then error("cannot write " .. file, 0) end
  local w, h = page:size()
  print(string.format("  %-18s %4d x %-4d %-6s %s", name, w, h,
                      page:getSPP() == 1 and "gray" .. page:getBPS() or "rgb" .. page:getBPS(), what))
end

local page = load(input)
local w, h = page:size()
local xres = page:resolution()
print(string.format("%s: %d x %d pixels, %d samples of %d bits, %d dpi",
                    input, w, h, page:getSPP(), page:getBPS(), xres))

-- Ink per channel: the mean of each channel from its histogram.
local means = {}
for channel, counts in ipairs({page:histogram(256)}) do
  local sum = 0
  for level = 0, 255 do sum = sum + level * counts[level] end
  means[channel] = string.format("%.1f", sum / (w * h))
end
print("mean level per channel: " .. table.concat(means, " "))

print("written to " .. outdir .. ":")
local gray = Image.newFromImage(page)
gray:colorspace("gray")
save(gray, "page-gray.pgm", "8-bit gray")

local bilevel = Image.newFromImage(gray)
bilevel:optimize2bw()
bilevel:colorspace("bw")
save(bilevel, "page-bilevel.pbm", "cleaned up for OCR or fax")
local empty, black = bilevel:detectEmptyPage(0.5, 16)
print(string.format("  the page is %s (%d black pixels inside the margins)",
                    empty and "empty" or "not empty", black))

local dithered = Image.newFromImage(gray)
dithered:floyedSteinberg(2)
save(dithered, "page-dithered.pgm", "error diffusion to 2 levels")

local thumbnail = Image.newFromImage(page)
thumbnail:scale(0.25)
save(thumbnail, "page-thumbnail.png", "a quarter of the size")

local straightened = Image.newFromImage(page)
straightened:rotate(-3)
straightened:crop(20, 20, w - 40, h - 40)
save(straightened, "page-rotated.jpg", "turned 3 degrees and trimmed")
