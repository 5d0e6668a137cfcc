-- The deskew family and the copy family on Image: rectangle tables in and
-- out, a skewed page made by ImageMagick, copy against numpy slicing and
-- borderFill against numpy.pad(mode="reflect"), and tables a script can get
-- wrong.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Image, Codec = Lumbo.Image, Lumbo.Codec
local P, q = T.path, T.quote

local function raw(img) return img:writeImageMem("raw", 0, "") end

local function image(w, h, spp, bytes)
  local img = Image.new()
  img:setImageData(w, h, spp, 8, bytes)
  return img
end

-- copy: inside one image and between two, with clipping --------------------
do
  local W, H = 23, 17
  for _, spp in ipairs({1, 3}) do
    local cases = {
      -- x, y, w, h, sx, sy, same image
      {2, 3, 10, 6, 9, 8, false}, {-4, -2, 12, 9, 0, 0, false}, {15, 10, 20, 20, 1, 1, false},
      {0, 0, 8, 8, -3, -5, false}, {5, 5, 5, 5, 30, 1, false},
      {4, 2, 12, 10, 6, 4, true}, {6, 4, 12, 10, 4, 2, true}, {0, 1, 23, 16, 0, 0, true},
    }
    for i, c in ipairs(cases) do
      local targetBytes = T.randomBytes(W * H * spp, i)
      local sourceBytes = T.randomBytes(W * H * spp, 100 + i)
      local target, source = image(W, H, spp, targetBytes), image(W, H, spp, sourceBytes)
      T.writeFile(P("target.raw"), targetBytes)
      T.writeFile(P("source.raw"), sourceBytes)
      local x, y, w, h, sx, sy, same = unpack(c)
      target:copy(x, y, w, h, same and target or source, sx, sy)
      T.check(T.oracle("copy-rect", P("target.raw"), same and "-" or P("source.raw"), W, H, W, H, spp,
                       x, y, w, h, sx, sy, P("want.raw")), "oracle copy-rect")
      T.eq(raw(target), T.readFile(P("want.raw")),
           string.format("copy case %d (%d samples%s)", i, spp, same and ", one image" or ""))
    end
  end
end

-- borderFill ---------------------------------------------------------------------
do
  local W, H = 21, 14
  for _, spp in ipairs({1, 3}) do
    -- borders up to the interior's size less one (mirrors inside the interior)
    for _, b in ipairs({{3, 2}, {0, 4}, {6, 4}, {-3, 2}}) do
      local bytes = T.randomBytes(W * H * spp, b[1] * 7 + b[2])
      local img = image(W, H, spp, bytes)
      img:borderFill(b[1], b[2])
      T.writeFile(P("fill.raw"), bytes)
      T.check(T.oracle("border-fill", P("fill.raw"), W, H, spp, b[1], b[2], P("want.raw")), "oracle border-fill")
      T.eq(raw(img), T.readFile(P("want.raw")), "borderFill " .. b[1] .. ", " .. b[2] .. " (" .. spp .. " samples)")
    end
    -- borders beyond half the image are limited, never read outside it
    local img = image(W, H, spp, T.randomBytes(W * H * spp, 5))
    img:borderFill(50, 2 ^ 31 - 1)
    T.eq(#raw(img), W * H * spp, "huge borders keep the image")
  end
end

-- detection on every kind of page: gray8, rgb8, gray16 and bilevel scans
-- of a text page turned by known angles
do
  local text = "$(seq -f 'line %g of a page of text for the deskew detection' 1 24)"
  for _, angle in ipairs({-1.5, 0.3, 3}) do
    local base = P("turned" .. angle)
    T.check(T.sh("/usr/bin/convert -size 360x500 xc:white -font DejaVu-Sans -pointsize 12 -fill black " ..
                 "-annotate +30+50 \"" .. text .. "\" -background '#333333' -rotate " .. angle ..
                 " -bordercolor '#333333' -border 20 -depth 8 " .. q(base .. ".pgm") ..
                 " && /usr/bin/convert " .. q(base .. ".pgm") .. " -type TrueColor " .. q(base .. ".ppm") ..
                 " && /usr/bin/convert " .. q(base .. ".pgm") .. " -depth 16 " .. q(base .. "-16.pgm") ..
                 " && /usr/bin/convert " .. q(base .. ".pgm") .. " -threshold 50% " .. q(base .. ".pbm")),
            "fixtures at " .. angle)
    for _, variant in ipairs({{".pgm", 1, 8}, {".ppm", 3, 8}, {"-16.pgm", 1, 16}, {".pbm", 1, 1}}) do
      local page = Image.new()
      Codec.readImage(base .. variant[1], page, "", 0)
      local what = string.format("%s at %g degrees", variant[1], angle)
      T.check(page:getSPP() == variant[2] and page:getBPS() == variant[3], what .. ": pixel type")
      local rect = page:deskewParameters(8, 8)
      T.near(rect.angle, -angle, 0.1, what .. ": angle")
      T.near(rect.width, 360, 4, what .. ": width")
      local straight = page:deskewApply(rect, false)
      T.check(straight and straight:getSPP() == variant[2] and straight:getBPS() == variant[3],
              what .. ": the cut-out keeps the pixel type")
    end
  end
end

-- deskew: a text page turned by 2 degrees on a dark background ---------------
do
  T.check(T.sh("/usr/bin/convert -size 420x594 xc:white -font DejaVu-Sans -pointsize 14 -fill black " ..
               "-annotate +40+60 \"$(seq -f 'line %g of a page that is turned by two degrees' 1 28)\" " ..
               "-background '#303030' -rotate 2 -bordercolor '#303030' -border 24 -depth 8 " ..
               q(P("skewed.png"))), "fixture")
  local page = Image.new()
  T.check(Codec.readImage(P("skewed.png"), page, "", 0) > 0, "read the fixture")
  local before = raw(page)
  local rect = page:deskewParameters(10, 10)
  local keys = {"angle", "x", "y", "width", "height", "x_back", "y_back"}
  for _, key in ipairs(keys) do T.check(type(rect[key]) == "number", "rectangle key " .. key) end
  for _, key in ipairs(keys) do
    if key ~= "angle" then T.eq(rect[key], math.floor(rect[key]), key .. " is whole") end
  end
  T.near(rect.angle, -2, 0.1, "detected angle")
  T.near(rect.width, 420, 6, "page width")
  T.near(rect.height, 594, 6, "page height")

  local straight = page:deskewApply(rect, false)
  if T.check(straight, "deskewApply gives an image") then
    T.eq(straight:getWidth(), rect.width, "cut-out width")
    T.eq(straight:getHeight(), rect.height, "cut-out height")
    T.eq(raw(page), before, "deskewApply leaves its image alone")
    Codec.writeImage(P("straight.png"), straight)
    local residual = tonumber(T.capture("/usr/bin/convert " .. q(P("straight.png")) ..
                                        " -deskew 40% -format '%[deskew:angle]' info:"))
    T.check(residual and math.abs(residual) <= 0.15, "residual skew " .. tostring(residual))
  end
  local back = page:deskewApply(rect, true)
  T.check(back and back:getWidth() == rect.width, "back side cut-out")

  -- deskew in place: the same cut-out
  local inPlace = Image.newFromImage(page)
  inPlace:deskew(10, 10)
  T.check(straight and raw(inPlace) == raw(straight), "deskew equals deskewParameters + deskewApply")

  -- tables a script may get wrong
  local copyOfAll = page:deskewApply({}, false)
  T.check(copyOfAll and raw(copyOfAll) == before, "a rectangle without size gives a copy")
  T.eq(page:deskewApply({x = 0, y = 0, width = 4 * 470 + 100, height = 100}, false), nil,
       "a rectangle beyond 4 x the source")
  for i, bad in ipairs({
    {width = 1e300, height = -1e300, x = 0 / 0, angle = 1e300},
    {width = "50", height = "40", x = "abc", y = {}, angle = "3"},
    {width = 60, height = 50, x = -1e9, y = 2 ^ 31, angle = 0 / 0},
    {width = 60, height = 50, x = 10, y = 10, angle = 89.9},
  }) do
    local result = page:deskewApply(bad, i % 2 == 0)
    T.check(result == nil or result:getWidth() >= 0, "odd table " .. i)
  end
  local numeric = page:deskewApply({width = "50", height = "40", angle = "0"}, false)
  T.check(numeric and numeric:getWidth() == 50 and numeric:getHeight() == 40, "numeric strings count as numbers")
  T.raises(function() page:deskewApply(5, false) end, "cannot convert argument #2 from number",
           "deskewApply wants a table")
  T.raises(function() page:deskewApply({}) end, "cannot convert argument #3 from no value", "back side required")
  T.raises(function() page:deskewParameters(10) end, "cannot convert argument #3", "bottom strip required")

  -- strips larger than the image, tiny images
  local r = page:deskewParameters(100000, -100000)
  T.check(type(r.angle) == "number", "huge strips give a rectangle")
  local tiny = image(5, 4, 1, T.randomBytes(20, 3))
  r = tiny:deskewParameters(1, 1)
  T.check(r.x == 0 and r.y == 0 and r.width == 5 and r.height == 4 and r.angle == 0, "tiny image: whole image")
  tiny:deskew(1, 1)
  T.eq(tiny:getWidth(), 5, "tiny image deskewed in place")
end

T.finish()
