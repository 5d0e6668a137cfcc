-- The drawing methods of Image on images read from files: what they draw
-- reaches the next write (the codec's kept data is not passed through), and
-- strokes follow the image's line style and dashes.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Image, Path, Codec, Transform = Lumbo.Image, Lumbo.Path, Lumbo.Codec, Lumbo.Transform

-- A white JPEG made by ImageMagick, drawn on and written again as JPEG:
-- without the drawing marking the image modified, the writer would copy
-- the file's own data.
local source, again = T.path("white.jpg"), T.path("drawn.jpg")
T.check(T.sh("convert -size 64x48 xc:white -quality 90 " .. T.quote(source)), "convert")
for _, case in ipairs({"fillPath", "strokePath", "fillPathImage"}) do
  local img = Image.new()
  T.check(img:setImage(source), "read " .. source)
  local p = Path.new(); p:rect(8, 8, 40, 40)
  img:color(0, 0, 0, 1)
  if case == "fillPath" then
    img:fillPath(p)
  elseif case == "strokePath" then
    img:strokePath(p, 6)
  else
    local black = Image.new()
    black:setImageData(4, 4, 3, 8, string.rep("\0", 48))
    local scale = Transform.new(); scale:scale(16)
    img:fillPathImage(p, black, 1.0, scale, false)
  end
  T.check(Codec.writeImage(again, img, 90, ""), case .. ": write")
  local back = Image.new()
  T.check(back:setImage(again), case .. ": read back")
  local r = back:pixel(9, 9)
  T.check(r < 0.2, case .. ": the drawing is in the written file (red " .. tostring(r) .. ")")
end

-- A dashed stroke: 6 on, 4 off along y = 10 from x = 0; round caps would
-- close the gaps, butt caps keep them.
local function dashedRow(cap)
  local img = Image.new()
  img:setImageData(60, 20, 1, 8, string.rep("\255", 60 * 20))
  img:color(0, 0, 0, 1)
  img:setLineStyle(cap, "miter")
  img:setLineDash(6, 4)
  local p = Path.new(); p:moveTo(0, 10); p:lineTo(60, 10)
  img:strokePath(p, 3)
  local row = {}
  for x = 0, 59 do row[#row + 1] = img:pixel(x, 10) < 0.5 and "#" or "." end
  return table.concat(row)
end
T.eq(dashedRow("butt"), string.rep("######....", 6), "dashes with butt caps")
local round = dashedRow("round")
T.check(round:find("#######", 1, true) and round:sub(1, 6) == "######",
        "round caps widen every dash: " .. round)
T.finish()
