-- Shows an image in a window, scaled to fit it (keeping its proportions,
-- centred on gray). The window starts at the image's size, at most
-- 800x600; resize it and the image follows. q or closing the window quits.
--
--   lumbo --script examples/view.lua <image file>
local Image, Path, Transform, Vectorial = Lumbo.Image, Lumbo.Path, Lumbo.Transform, Lumbo.Vectorial

local file = arg[1]
if not file then error("usage: view.lua <image file>", 0) end
local image = Image.new()
if not image:setImage(file) then error("view.lua: cannot read " .. file, 0) end
local iw, ih = image:getWidth(), image:getHeight()
if iw < 1 or ih < 1 then error("view.lua: empty image: " .. file, 0) end

local fit = math.min(1, 800 / iw, 600 / ih)
local window

local function draw()
  local w, h = window:width(), window:height()
  local all = Path.new()
  all:rect(0, 0, w, h)
  window:color(0.5, 0.5, 0.5, 1)
  window:fillPath(all)
  local s = math.min(w / iw, h / ih)
  local x, y = (w - iw * s) / 2, (h - ih * s) / 2
  local place = Transform.new()
  place:scale(s)
  place:translate(x, y)
  local area = Path.new()
  area:rect(x, y, x + iw * s, y + ih * s)
  window:fillPathImage(area, image, 1.0, place)
  window:update(0, 0, 1000000, 1000000)
end

local function quit()
  window:delete()
  Lumbo.exit(0)
end

window = Vectorial.new(function(event)
  if event.shouldClose then
    quit()
  elseif event.key and event.key.type == "press" and event.key.string == "q" then
    quit()
  elseif event.frame then
    -- A new buffer size; the clip stays until set again.
    window:resize(event.frame.w, event.frame.h)
    window:setClip(0, 0, event.frame.w, event.frame.h)
    draw()
  end
end, 0, 0, math.floor(iw * fit + 0.5), math.floor(ih * fit + 0.5), false)
window:setTitle("view: " .. file:match("[^/]*$"))
draw()
window:setHidden(false)
Lumbo.run()
