-- Draws one small page twice: into an off-screen Vectorial surface and
-- straight into an Image, then writes both as PNG.
--
--   build/lumbo --renderer null --script examples/draw.lua <output directory>
--
-- The page: a title in DejaVu Sans Bold, a line in DejaVu Serif, shapes
-- (a dashed frame, a rounded box, a star), a gradient band and a generated
-- picture painted through a rounded rectangle.

-- Line by line, so that the progress shows also in a log or through a pipe.
io.stdout:setvbuf("line")
local Path, Text, Image, Vectorial, Transform, Codec =
  Lumbo.Path, Lumbo.Text, Lumbo.Image, Lumbo.Vectorial, Lumbo.Transform, Lumbo.Codec
local out = arg[1] or "."
local W, H = 320, 200

local function fail(message) error("draw.lua: " .. message, 0) end

-- Two fonts.
local title, body = Text.new(), Text.new()
if not title:setFont("DejaVu Sans", "Bold", 22) then fail("no DejaVu Sans Bold") end
if not body:setFont("DejaVu Serif", "Book", 15) then fail("no DejaVu Serif") end

-- A string as one path, glyph by glyph with kerning, starting at (x, y).
local function textPath(text, s, x, y)
  local path = Path.new()
  for i = 1, #s do
    if text:selectGlyph(s:byte(i)) then
      x = x + text:getKerning()
      text:addToPath(x, y, path)
      x = x + text:getAdvancements()
    end
  end
  return path
end

-- A 64 x 64 picture: rings of colour, made here so the page needs no file.
local function picture()
  local bytes = {}
  for y = 0, 63 do
    for x = 0, 63 do
      local d = math.sqrt((x - 32) ^ 2 + (y - 32) ^ 2)
      local ring = math.floor(d / 6) % 2
      bytes[#bytes + 1] = string.char(ring == 0 and 230 or 40, 60 + 2 * y, 200 - 2 * x)
    end
  end
  local img = Image.new()
  img:setImageData(64, 64, 3, 8, table.concat(bytes))
  return img
end

-- A horizontal colour ramp (blue to orange), for the Image page's band.
local function ramp(width, height)
  local row = {}
  for x = 0, width - 1 do
    local t = x / (width - 1)
    row[#row + 1] = string.char(math.floor(30 + 225 * t), math.floor(80 + 80 * t),
                                math.floor(220 - 200 * t))
  end
  local img = Image.new()
  img:setImageData(width, height, 3, 8, string.rep(table.concat(row), height))
  return img
end

local paint = picture()
local frame = Path.new(); frame:rect(6, 6, W - 6, H - 6)
local box = Path.new(); box:roundedRect(20, 96, 120, 180, 12)
local band = Path.new(); band:rect(140, 96, 300, 126)
local star = Path.new()
for i = 0, 9 do
  local r = i % 2 == 0 and 26 or 11
  local a = math.pi / 2 + i * math.pi / 5
  local x, y = 220 + r * math.cos(a), 160 - r * math.sin(a)
  if i == 0 then star:moveTo(x, y) else star:lineTo(x, y) end
end
star:close()
-- The picture stretched over the rounded box.
local place = Transform.new(); place:scale(100 / 64, 84 / 64); place:translate(20, 96)
local titlePath = textPath(title, "Lumbo draws", 20, 42)
local bodyPath = textPath(body, "Shapes, a gradient, two fonts.", 20, 72)

-- 1. Off-screen: a temporary surface (the headless renderer's window is
--    only its parent).
local window = Vectorial.new(function() end, 0, 0, W, H, false)
local v = Vectorial.newTemporary(window, W, H)
local page = Path.new(); page:rect(0, 0, W, H)
v:color(1, 1, 1, 1); v:fillPath(page)
v:color(0.1, 0.1, 0.3, 1); v:fillPath(titlePath)
v:color(0.2, 0.2, 0.2, 1); v:fillPath(bodyPath)
v:setLineDash(6, 3); v:color(0.3, 0.3, 0.3, 1); v:strokePath(frame, 1.5); v:setLineDash()
v:setGradient({{r = 0.12, g = 0.31, b = 0.86, a = 1}, {r = 1, g = 0.63, b = 0.08, a = 1}})
local gradientSpace = Transform.new()
gradientSpace:translate(-140, 0); gradientSpace:scale(256 / 160, 1)
v:fillPathGradient(band, gradientSpace)
v:fillPathImage(box, paint, 1.0, place)
v:color(0, 0, 0, 1); v:setLineStyle("round", "round"); v:strokePath(box, 2)
v:color(0.85, 0.1, 0.1, 0.8); v:fillPath(star)
local surfaceImage = v:toImage()
if not surfaceImage then fail("the surface has no pixels") end
if not Codec.writeImage(out .. "/draw-vectorial.png", surfaceImage) then
  fail("cannot write " .. out .. "/draw-vectorial.png")
end

-- 2. Straight into an RGB Image.
local img = Image.new()
img:setImageData(W, H, 3, 8, string.rep("\255", W * H * 3))
img:color(0.1, 0.1, 0.3, 1); img:fillPath(titlePath)
img:color(0.2, 0.2, 0.2, 1); img:fillPath(bodyPath)
img:setLineDash(6, 3); img:color(0.3, 0.3, 0.3, 1); img:strokePath(frame, 1.5); img:setLineDash()
local at = Transform.new(); at:translate(140, 96)
img:fillPathImage(band, ramp(160, 30), 1.0, at)
img:fillPathImage(box, paint, 1.0, place)
img:color(0, 0, 0, 1); img:setLineStyle("round", "round"); img:strokePath(box, 2)
img:color(0.85, 0.1, 0.1, 0.8); img:fillPath(star)
if not Codec.writeImage(out .. "/draw-image.png", img) then
  fail("cannot write " .. out .. "/draw-image.png")
end
print("draw: wrote draw-vectorial.png and draw-image.png")
