-- One scene drawn on a window's surface and on an off-screen surface of the
-- same logical size; the off-screen one is written as PNG (arg[1]) for the
-- test to compare with a screenshot of the window. Prints "drawn" once the
-- window shows it, and ends after 20 s at the latest.
local Path, Text, Vectorial, Transform = Lumbo.Path, Lumbo.Text, Lumbo.Vectorial, Lumbo.Transform
local W, H = 160, 100
local text = Text.new()
assert(text:setFont("DejaVu Sans", "Book", 18), "DejaVu Sans")

local function scene(s)
  local p = Path.new()
  p:rect(0, 0, W, H); s:color(1, 1, 1, 1); s:fillPath(p)
  p:clear(); p:roundedRect(10, 10, 70, 60, 8); s:color(0.9, 0.2, 0.1, 1); s:fillPath(p)
  p:clear(); p:moveTo(80, 60); p:lineTo(150, 10); s:color(0.1, 0.3, 0.8, 1); s:strokePath(p, 4)
  s:setGradient({{r = 0, g = 0.6, b = 0.2, a = 1}, {r = 1, g = 1, b = 0, a = 1}})
  p:clear(); p:rect(90, 40, 150, 60); s:fillPathGradient(p)
  s:color(0, 0, 0, 1)
  local x = 12
  for c in ("Lumbo 1.5"):gmatch(".") do
    if text:selectGlyph(c:byte()) then
      x = x + text:getKerning()
      s:fillText(x, 88, text, false)
      x = x + text:getAdvancements()
    end
  end
end

local window = Vectorial.new(function() end, 0, 0, W, H, false)
window:setTitle("lumbo-scene")
window:setHidden(false)
local offscreen = Vectorial.newTemporary(window, W, H)
scene(offscreen)
assert(Lumbo.Codec.writeImage(arg[1], offscreen:toImage()), "write " .. arg[1])
local function show()
  scene(window)
  window:update(0, 0, 100000, 100000)
  window:sync()
end
show()
Lumbo.addTimer(function()
  show()
  print("drawn")
  io.stdout:flush()
end, 0.5)
Lumbo.addTimer(function() Lumbo.exit(0) end, 20)
Lumbo.run()
