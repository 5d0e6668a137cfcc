-- Drawings without text keep their exact pixels: a scene of fills, strokes,
-- dashes, gradients, image paint, compositing operations, LCD coverage,
-- views, blending, blurs and lookups, on a surface and into images, against
-- the MD5 digests of the pixels as the canvas drew them before glyphs came
-- from kept masks. Text drawn in between (masks made and blended) changes
-- none of it. With "print" as the third argument the digests are printed
-- instead (to record them anew when drawing changes on purpose).
local I = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/imagelib.lua")
local T = I.T
local Path, Vectorial, Transform, Text = Lumbo.Path, Lumbo.Vectorial, Lumbo.Transform, Lumbo.Text
local printing = arg[3] == "print"

local function hex(s)
  return (s:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end

local window = Vectorial.new(function() end, 0, 0, 1, 1, false)
local W, H = 300, 200

-- Text drawn on a surface of its own between the scenes: masks are made
-- and kept meanwhile.
local text = Text.new()
assert(text:setFont("DejaVu Sans", "Book", 15), "DejaVu Sans")
local scratch = Vectorial.newTemporary(window, 200, 40)
local function someText(seed)
  local x = 3 + seed / 7
  for c in ("Lumbo draws " .. seed):gmatch(".") do
    if text:selectGlyph(c:byte()) then
      scratch:fillText(x, 25.3, text, seed % 2 == 0)
      x = x + text:getAdvancements()
    end
  end
end

local function paint()
  local img = I.image(16, 12, 3, 8, string.rep("\0", 16 * 12 * 3))
  local c = Path.new()
  c:rect(0, 0, 16, 12); img:color(0.9, 0.8, 0.1, 1); img:fillPath(c)
  c:clear(); c:moveTo(0, 0); c:lineTo(16, 12); img:color(0.1, 0.2, 0.9, 1); img:strokePath(c, 3)
  return img
end

local function surfaceScene()
  local s = Vectorial.newTemporary(window, W, H)
  local p = Path.new()
  p:rect(0, 0, W, H); s:color(1, 1, 1, 1); s:fillPath(p)
  someText(1)
  p:clear(); p:roundedRect(10, 10, 120, 90, 12); s:color(0.8, 0.2, 0.1, 0.7); s:fillPath(p)
  p:clear(); p:rect(20, 20, 100, 80); p:rect(40, 40, 80, 60); s:color(0.1, 0.6, 0.2, 1)
  s:fillPath(p, 1)
  p:clear(); p:moveTo(130, 10); p:curve4(300, 0, 130, 190, 290, 180); s:color(0, 0, 0.5, 1)
  s:fillPath(p, 0, true)
  s:setLineStyle("round", "bevel", 2); s:setLineDash(6, 3, 2)
  p:clear(); p:moveTo(10, 150); p:lineTo(150, 110); p:lineTo(280, 190)
  s:color(0.3, 0.3, 0.9, 0.8); s:strokePath(p, 4.5)
  someText(2)
  s:setLineDash(); s:setLineStyle("square", "miter", 4)
  s:setGradient({{r = 1, a = 1}, {g = 1, a = 0.5, offset = 0.3}, {b = 1, a = 1}, type = "radial"})
  local g = Transform.new(); g:scale(0.5); g:translate(-60, -40)
  p:clear(); p:rect(150, 20, 290, 100); s:fillPathGradient(p, g)
  s:setGradient({{r = 0, g = 0, b = 0, a = 1}, {r = 1, g = 1, b = 1, a = 1}, type = "conic"})
  p:clear(); p:moveTo(20, 190); p:lineTo(280, 120); s:strokePathGradient(p, 6)
  local t = Transform.new(); t:rotate(0.3); t:scale(3)
  p:clear(); p:rect(40, 100, 140, 190); s:fillPathImage(p, paint(), 0.8, t, true)
  someText(3)
  local turn = Transform.new(); turn:translate(150, 100); turn:rotate(-0.4); turn:scale(1.3)
  s:setTransform(turn)
  s:setCompOp("multiply"); s:color(0.9, 0.5, 0.1, 0.9)
  p:clear(); p:rect(-30, -30, 40, 30); s:fillPath(p)
  s:setCompOp("xor"); p:clear(); p:moveTo(-50, 0); p:lineTo(50, 10); s:strokePath(p, 7)
  s:setCompOp("src-over"); s:setTransform()
  local view = Vectorial.newSubClip(s, 200, 120, 90, 70)
  view:color(0.2, 0.8, 0.8, 0.5); p:clear(); p:roundedRect(5, 5, 80, 60, 20); view:fillPath(p)
  local tmp = Vectorial.newTemporary(window, 40, 30)
  p:clear(); p:rect(0, 0, 40, 30); tmp:color(0.5, 0, 0.5, 0.8); tmp:fillPath(p)
  s:blend(tmp, 250, 10, 0.6)
  s:setClip(0, 0, 150, 100); s:blur(2); s:setClip(0, 0, W, H)
  s:applyLut({0, 10, 20, 30}, nil, nil)
  someText(4)
  return s:toImage()
end

local function imageScene(spp)
  local img = I.image(120, 80, spp, 8, string.rep("\0", 120 * 80 * spp))
  local p = Path.new()
  p:rect(0, 0, 120, 80); img:color(0.95, 0.9, 0.85, 1); img:fillPath(p)
  p:clear(); p:moveTo(10, 70); p:curve3(60, -20, 110, 70); img:color(0.2, 0.4, 0.6, 0.7)
  img:strokePath(p, 5)
  p:clear(); p:rect(30, 20, 90, 60); p:rect(45, 30, 75, 50); img:color(0.7, 0.1, 0.2, 1)
  img:fillPath(p, 1)
  local t = Transform.new(); t:scale(2.5)
  p:clear(); p:rect(5, 5, 60, 40); img:fillPathImage(p, paint(), 0.6, t, false)
  return img
end

local scenes = {
  {"surface", surfaceScene, "323128efd93025fe877e7999bff47190"},
  {"rgb image", function() return imageScene(3) end, "b8f1a1c4fb67c382e3de5e6088c4d98e"},
  {"gray image", function() return imageScene(1) end, "f7441876cd9dc41bfdd3c6dac754ab6d"},
}
for _, scene in ipairs(scenes) do
  local digest = hex(Crypto.md5(I.rows(scene[2]())))
  if printing then
    print(scene[1], digest)
  else
    T.eq(digest, scene[3], scene[1] .. " pixels as before")
  end
end
if not printing then T.finish() end
