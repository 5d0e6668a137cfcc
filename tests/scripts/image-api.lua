-- The Image class from scripts: construction, raw sample loads, getters,
-- resolution, single pixels, in-memory encoding, object lifetime.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Image = Lumbo.Image

-- The eight pixel types: bytes in equal bytes out (through the raw writer).
local layouts = {
  {"gray1", 1, 1}, {"gray2", 1, 2}, {"gray4", 1, 4}, {"gray8", 1, 8},
  {"gray16", 1, 16}, {"rgb8", 3, 8}, {"rgb16", 3, 16}, {"rgba8", 4, 8},
}
for i, layout in ipairs(layouts) do
  local name, spp, bps = layout[1], layout[2], layout[3]
  local w, h = 13, 5
  local stride = math.floor((w * spp * bps + 7) / 8)
  local bytes = T.randomBytes(stride * h, i)
  local img = Image.new()
  img:setImageData(w, h, spp, bps, bytes)
  T.eq(img:getWidth(), w, name .. " width")
  T.eq(img:getHeight(), h, name .. " height")
  T.eq(img:getSPP(), spp, name .. " spp")
  T.eq(img:getBPS(), bps, name .. " bps")
  local out = img:writeImageMem("raw", 0, "")
  T.eq(out, bytes, name .. " raw bytes round trip")
  -- Encoded round trips: the same pixels (padding bits of packed rows are
  -- no pixels; PNM holds no alpha).
  for _, codec in ipairs({"pnm", "png"}) do
    if not (codec == "pnm" and spp == 4) then
      local encoded = img:writeImageMem(codec, 80, "")
      local copy = Image.new()
      if T.check(encoded and copy:setImageMem(encoded), name .. " " .. codec .. " round trip") then
        T.eq(copy:getBPS(), bps, name .. " " .. codec .. " keeps the depth")
        local same = true
        for y = 0, h - 1 do
          for x = 0, w - 1 do
            local a, b = {img:pixel(x, y)}, {copy:pixel(x, y)}
            for k = 1, spp do same = same and a[k] == b[k] end
          end
        end
        T.check(same, name .. " " .. codec .. " round trip pixels")
      end
    end
  end
  -- A copy is independent of its source.
  local twin = Image.newFromImage(img)
  twin:setPixel(0, 0, 1, 1, 1, 1)
  T.eq(img:writeImageMem("raw", 0, ""), bytes, name .. " newFromImage leaves the source")
  T.check((twin:pixel(0, 0)) > 0.99, name .. " newFromImage copy takes the new pixel")
end

-- The worked examples of the raw load.
do
  local img = Image.new()
  img:setImageData(2, 1, 3, 8, "abcdef")
  local r, g, b = img:pixel(0, 0)
  T.eq(r * 255, 97, "6 bytes: first red"); T.eq(b * 255, 99, "6 bytes: first blue")
  r, g, b = img:pixel(1, 0)
  T.eq(r * 255, 100, "6 bytes: second red"); T.eq(b * 255, 102, "6 bytes: second blue")
  img:setImageData(2, 1, 3, 8, "abcdefXYZ")
  T.eq(img:writeImageMem("raw", 0, ""), "abcdef", "a longer string is cut")
  img:setImageData(2, 1, 3, 8, "abcd")
  T.eq(img:writeImageMem("raw", 0, ""), "abcd\0\0", "a shorter string leaves zeros")
  -- A shorter string after a larger image: no old bytes survive.
  img:setImageData(2, 1, 3, 8, "\255\255\255\255\255\255")
  img:setImageData(2, 1, 3, 8, "ab")
  T.eq(img:writeImageMem("raw", 0, ""), "ab\0\0\0\0", "old pixels are not kept")

  img:setImageData(1, 1, 1, 16, "\18\52", true)
  T.eq(img:pixel(0, 0) * 65535, 0x1234, "swapped 16-bit sample")
  img:setImageData(2, 1, 1, 16, "\18\52\86", true)
  T.eq(img:writeImageMem("raw", 0, ""), "\52\18\0\0", "odd length: the last byte is not copied")
  img:setImageData(1, 1, 4, 8, "\4\3\2\1", true)
  T.eq(img:writeImageMem("raw", 0, ""), "\1\2\3\4", "swapped 32-bit pixel")
  img:setImageData(1, 1, 3, 8, "abc", true)
  T.eq(img:writeImageMem("raw", 0, ""), "\1\2\3\4", "a swap of 24-bit pixels leaves the image")

  -- Layouts that are no pixel type and sizes that do not fit are refused;
  -- the image stays as it was.
  img:setImageData(2, 1, 3, 8, "abcdef")
  for _, bad in ipairs({{2, 1, 2, 8}, {2, 1, 3, 4}, {2, 1, 0, 8}, {2, 1, 4, 16}, {-2, 1, 3, 8},
                        {70000, 70000, 1, 8}, {40000, 40000, 3, 8}}) do
    img:setImageData(bad[1], bad[2], bad[3], bad[4], "zzzzzz")
    T.eq(img:writeImageMem("raw", 0, ""), "abcdef", "refused layout " .. table.concat(bad, "x"))
    T.eq(img:getWidth(), 2, "refused layout keeps the width")
  end
end

-- Packed pixels: RGB 5-6-5 in host (little-endian) order and exchanged.
do
  local img = Image.new()
  local function rgb(x) local r, g, b, a = img:pixel(x, 0); return r * 255, g * 255, b * 255, a end
  img:setImageDataSpec(2, 1, 16, true, "\255\255\0\248", 11, 31, 5, 63, 0, 31)
  T.eq(img:getSPP(), 3, "565: 3 samples"); T.eq(img:getBPS(), 8, "565: 8 bits")
  local r, g, b = rgb(0)
  T.check(r == 255 and g == 255 and b == 255, "565 0xFFFF is white")
  r, g, b = rgb(1)
  T.check(r == 255 and g == 0 and b == 0, "565 0xF800 is red")
  img:setImageDataSpec(1, 1, 16, false, "\248\0", 11, 31, 5, 63, 0, 31)
  r, g, b = rgb(0)
  T.check(r == 255 and g == 0 and b == 0, "565 in the other byte order")
  -- Mask 0 (also omitted masks) gives 0, never a division by zero.
  img:setImageDataSpec(1, 1, 16, true, "\255\255", 11, 31)
  r, g, b = rgb(0)
  T.check(r == 255 and g == 0 and b == 0, "omitted masks give 0")
  -- 32 bits with alpha: 4 samples.
  img:setImageDataSpec(1, 1, 32, true, "\16\32\48\255", 0, 255, 8, 255, 16, 255, 24, 255)
  T.eq(img:getSPP(), 4, "alpha mask: 4 samples")
  T.eq(img:writeImageMem("raw", 0, ""), "\16\32\48\255", "32-bit ABGR word as RGBA")
  img:setImageDataSpec(1, 1, 32, false, "\255\48\32\16", 0, 255, 8, 255, 16, 255, 24, 255)
  T.eq(img:writeImageMem("raw", 0, ""), "\16\32\48\255", "32-bit word reversed")
  -- 24 bits per pixel is no packed depth: refused before the image changes.
  img:setImageDataSpec(3, 2, 24, true, "abcdefghijklmnopqr", 0, 255, 8, 255, 16, 255)
  T.check(img:getWidth() == 1 and img:getHeight() == 1 and img:getSPP() == 4, "24 bpp: unchanged")
  T.eq(img:writeImageMem("raw", 0, ""), "\16\32\48\255", "24 bpp: pixels unchanged")
  T.raises(function() img:setImageDataSpec(1, 1, 16, nil, "\0\0") end,
           "cannot convert argument #5 from nil to bool", "host order is required")
end

-- Geometry, getters, resolution.
do
  local img = Image.new()
  T.eq(img:getWidth(), 0, "new: width 0"); T.eq(img:getSPP(), 0, "new: spp 0")
  T.eq(img:codecID(), nil, "new: no codec")
  T.eq(img:pixel(0, 0), nil, "new: no pixel")
  img:setImageData(4, 3, 1, 8, string.rep("\100", 12))
  T.eq(img:resize(6, 5), true, "resize")
  local w, h = img:size()
  T.check(w == 6 and h == 5, "size after resize")
  T.eq(#img:writeImageMem("raw", 0, ""), 30, "resized buffer")
  T.eq(img:resize(-1, 5), false, "negative resize fails")
  T.eq(img:resize(100000, 100000), false, "oversized resize fails")
  w, h = img:size()
  T.check(w == 6 and h == 5, "failed resize keeps the size")
  local x, y = img:resolution()
  T.check(x == 0 and y == 0, "no resolution")
  img:setResolution(300)
  x, y = img:resolution()
  T.check(x == 300 and y == 300, "one argument sets both resolutions")
  img:setResolution(200, 100)
  x, y = img:resolution()
  T.check(x == 200 and y == 100, "two resolutions")
end

-- Single pixels on every type: write a colour, read the quantised value.
do
  local cases = {  -- layout, colour written, values read back (x 255 or 65535)
    {1, 1, {1, 1, 1}, {1}}, {1, 1, {0.2, 0.2, 0.2}, {0}},
    {1, 2, {0.5, 0.5, 0.5}, {85 / 255}}, {1, 4, {0.5, 0.5, 0.5}, {119 / 255}},
    {1, 8, {0.5, 0.5, 0.5}, {127 / 255}}, {1, 8, {1, 0, 0}, {54 / 255}},
    {1, 16, {0.5, 0.5, 0.5}, {32767 / 65535}},
    {3, 8, {1, 0.5, 0.25}, {1, 127 / 255, 63 / 255}},
    {3, 16, {1, 0.5, 0.25}, {1, 32767 / 65535, 16383 / 65535}},
    {4, 8, {1, 0.5, 0.25, 0.5}, {1, 127 / 255, 63 / 255, 127 / 255}},
    {4, 8, {1, 1, 1}, {1, 1, 1, 0}},  -- omitted alpha is 0
  }
  for i, c in ipairs(cases) do
    local img = Image.new()
    img:setImageData(9, 2, c[1], c[2], "")
    img:setPixel(8, 1, c[3][1], c[3][2], c[3][3], c[3][4])
    local got = {img:pixel(8, 1)}
    local want = c[4]
    T.eq(#got, c[1], "number of pixel values, case " .. i)
    for k = 1, #want do T.near(got[k], want[k], 1e-9, "pixel case " .. i .. " value " .. k) end
    T.eq(img:pixel(7, 1), 0, "neighbour stays 0, case " .. i)
  end
  local img = Image.new()
  img:setImageData(2, 2, 3, 8, string.rep("\7", 12))
  for _, p in ipairs({{2, 0}, {0, 2}, {-1, 0}, {0, -1}}) do
    T.eq(select("#", img:pixel(p[1], p[2])), 0, "pixel outside returns nothing")
    T.eq(select("#", img:setPixel(p[1], p[2], 1, 1, 1)), 0, "setPixel outside returns nothing")
  end
  T.eq(img:writeImageMem("raw", 0, ""), string.rep("\7", 12), "setPixel outside writes nothing")
end

-- setPixel marks the image modified: a write through the codec that read it
-- must not fall back to the codec's kept data.
do
  local black = Image.new()
  black:setImageData(16, 16, 3, 8, "")
  local jpeg = black:writeImageMem("jpeg", 95, "")
  if T.check(jpeg, "jpeg writer") then
    local img = Image.new()
    T.check(img:setImageMem(jpeg), "jpeg read")
    img:setPixel(0, 0, 1, 1, 1)
    local again = Image.new()
    T.check(again:setImageMem(img:writeImageMem("jpeg", 95, "")), "jpeg re-read")
    T.check((again:pixel(0, 0)) > 0.5, "setPixel reached the written file")
  end
end

-- Failed reads report false; unknown codec names give nothing.
do
  local img = Image.new()
  T.eq(img:setImageMem("not an image"), false, "unknown data")
  T.eq(img:setImageMem("P5 1 1 255 x", "nosuchcodec"), false, "unknown codec name")
  T.eq(img:setImage(T.path("missing.pnm")), false, "missing file")
  img:setImageData(1, 1, 1, 8, "x")
  T.eq(img:writeImageMem("nosuchcodec", 80, ""), nil, "unknown writer")
  T.eq(img:writeImageMem("pnm", 80, "plain"):sub(1, 2), "P2", "options reach the writer")
end

-- Object lifetime and the class tables.
do
  local img = Image.new()
  img:setImageData(3, 3, 1, 8, "")
  img:delete()
  img:delete()  -- silent
  T.raises(function() return img:getWidth() end,
           "cannot convert argument #1 from userdata to Image (current stackframe: 'getWidth' )",
           "method on a deleted object")
  T.raises(function() return img:setImageData(1, 1, 1, 8, "") end,
           "cannot convert argument #1 from userdata to Image", "setImageData on a deleted object")
  T.raises(function() return Image.newFromImage(img) end, "to Image", "copy of a deleted object")
  T.raises(function() return Lumbo.Codec.writeImage(T.path("x.pnm"), img) end,
           "cannot convert argument #2 from userdata to Image", "writing a deleted object")
  T.raises(function() return Image.__index.getWidth({}) end, "from table to Image", "a plain table")
  local live = Image.new()
  live:setImageData(1, 1, 1, 8, "x")
  T.raises(function() return live:pixel("a", 0) end, "cannot convert argument #2 from string to int",
           "non-numeric coordinate")
  -- __gc of the Image class given another userdata does nothing to it.
  getmetatable(live).__gc(io.stdout)
  getmetatable(live).__gc(live)
  T.raises(function() return live:getWidth() end, "to Image", "__gc destroys")
  io.stdout:write("")  -- still usable
  T.check(rawget(Image, "new") and rawget(Image, "newFromImage"), "constructors in the class table")
  T.check(type(Image.__index.rotate) == "function", "rotate in the methods table")
  T.eq(Image.new().new, nil, "constructors are not reachable through objects")
  T.eq(package.loaded["Lumbo.Codec"], Lumbo.Codec, "Lumbo.Codec is a loaded module")
  T.check(type(Lumbo.Codec.readImage) == "function" and type(Lumbo.Codec.writeImage) == "function",
          "Lumbo.Codec functions")
end

T.finish()
