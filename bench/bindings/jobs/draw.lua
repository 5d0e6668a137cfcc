-- draw.lua <out.png>: 10,000 lines, 10,000 cubic curves and 10,000 lines of
-- text (six words each, glyph by glyph), anti-aliased, on an A4 surface at
-- 300 dpi (RGBA), written as PNG at zlib level 6. draw.py draws the same
-- page with cairo; bench_jobs runs both. With LUMBO_BENCH_PHASES naming a
-- file, the processor seconds of each phase are written there, one
-- "<phase> <seconds>" line each (draw.py writes the same).
local out = assert(arg[1], "usage: draw.lua <out.png>")
local phases, started = {}, os.clock()
local function phase(name)
  local now = os.clock()
  phases[#phases + 1] = string.format("%s %.6f\n", name, now - started)
  started = now
end
local W, H, N = 2480, 3508, 10000
local seed = 1
local function rnd()
  seed = seed * 16807 % 2147483647  -- exact in doubles
  return seed / 2147483647
end
local words = {"scan", "page", "deskew", "invoice", "total", "quantity", "lumbo", "document",
               "the", "of", "and", "to", "archive", "number", "binder", "receipt"}

local window = Lumbo.Vectorial.new(function() end, 0, 0, 1, 1, false)
local page = Lumbo.Vectorial.newTemporary(window, W, H)
local all = Lumbo.Path.new()
all:rect(0, 0, W, H)
page:color(1, 1, 1, 1); page:fillPath(all)

phase("setup")
local path = Lumbo.Path.new()
for i = 1, N do
  local x, y = rnd() * W, rnd() * H
  path:clear(); path:moveTo(x, y); path:lineTo(x + (rnd() - 0.5) * 600, y + (rnd() - 0.5) * 600)
  page:color(rnd(), rnd(), rnd(), 0.4 + 0.6 * rnd())
  page:strokePath(path, 0.5 + 2.5 * rnd())
end
for i = 1, N do
  local x, y = rnd() * W, rnd() * H
  path:clear(); path:moveTo(x, y)
  path:curve4(x + (rnd() - 0.5) * 400, y + (rnd() - 0.5) * 400, x + (rnd() - 0.5) * 400,
              y + (rnd() - 0.5) * 400, x + (rnd() - 0.5) * 400, y + (rnd() - 0.5) * 400)
  page:color(rnd(), rnd(), rnd(), 0.4 + 0.6 * rnd())
  page:strokePath(path, 1 + 1.5 * rnd())
end
phase("paths")
local fonts = {}
for size = 9, 14 do
  fonts[size] = Lumbo.Text.new()
  assert(fonts[size]:setFont("DejaVu Sans", "Book", size), "DejaVu Sans")
end
for i = 1, N do
  local x, y = rnd() * (W - 400), 20 + rnd() * (H - 40)
  local text = fonts[9 + math.floor(rnd() * 6)]
  local line = {}
  for k = 1, 6 do line[k] = words[1 + math.floor(rnd() * #words)] end
  line = table.concat(line, " ")
  page:color(0.3 * rnd(), 0.3 * rnd(), 0.3 * rnd(), 1)
  for k = 1, #line do
    if text:selectGlyph(line:byte(k)) then
      page:fillText(x, y, text, false)
      x = x + text:getAdvancements()
    end
  end
end
phase("text")
local image = page:toImage()
-- The page is opaque: written as RGB, as cairo writes an opaque surface.
image:colorspace("rgb")
-- quality 30: zlib level 6, as cairo's PNG writer uses
assert(Lumbo.Codec.writeImage(out, image, 30, ""), "cannot write " .. out)
phase("write")
local file = Lumbo.getenv("LUMBO_BENCH_PHASES")
if file then
  local f = assert(io.open(file, "w"))
  f:write(table.concat(phases))
  f:close()
end
