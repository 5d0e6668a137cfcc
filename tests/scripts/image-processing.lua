-- The Image processing methods driven from scripts, against netpbm,
-- ImageMagick and the formulas computed here in Lua.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Codec, Image = Lumbo.Codec, Lumbo.Image
local P, q = T.path, T.quote
local byte, char = string.byte, string.char

local function image(w, h, spp, bps, bytes)
  local img = Image.new()
  img:setImageData(w, h, spp, bps, bytes)
  return img
end
local function raw(img) return img:writeImageMem("raw", 0, "") end
local function copy(img) return Image.newFromImage(img) end
local function save(img, name)
  T.check(Codec.writeImage(P(name), img), "write " .. name)
  return P(name)
end
-- Runs a netpbm/ImageMagick command in the work directory.
local function tool(command) return T.sh("cd " .. q(T.work) .. " && " .. command .. " 2>/dev/null") end
local function mapBytes(s, f)
  local out = {}
  for i = 1, #s do out[i] = char(f(byte(s, i))) end
  return table.concat(out)
end

local W, H = 13, 7
local gray8 = image(W, H, 1, 8, T.randomBytes(W * H, 1))
local rgb8 = image(W, H, 3, 8, T.randomBytes(W * H * 3, 2))

-- Colour conversions with the script defaults.
do
  local many = image(64, 32, 3, 8, T.randomBytes(64 * 32 * 3, 9) .. "")
  local img = copy(many)
  img:colorspaceRGB8ToGray8()
  local src, want = raw(many), {}
  for i = 0, 64 * 32 - 1 do
    local r, g, b = byte(src, 3 * i + 1, 3 * i + 3)
    want[i + 1] = char(math.floor((28 * r + 59 * g + 11 * b) / 98))
  end
  T.eq(img:getSPP(), 1, "rgb8 to gray8: one sample")
  T.eq(raw(img), table.concat(want), "rgb8 to gray8 with weights 28/59/11")
  img = copy(many)
  img:colorspaceRGB8ToGray8(1, 0, 0)
  local reds = {}
  for i = 0, 64 * 32 - 1 do reds[i + 1] = src:sub(3 * i + 1, 3 * i + 1) end
  T.eq(raw(img), table.concat(reds), "rgb8 to gray8 with weights 1/0/0")
  img = copy(many)
  img:colorspaceRGB8ToGray8(0, 0, 0)
  T.eq(raw(img), src, "weights summing to 0 are refused")
  img = copy(gray8)
  img:colorspaceRGB8ToGray8()
  T.eq(raw(img), raw(gray8), "a gray image is refused")

  -- gray8 to bilevel: a set bit (white) above 127, both ways of asking.
  local ramp = {}
  for v = 0, 255 do ramp[v + 1] = char(v) end
  local levels = table.concat(ramp) .. T.randomBytes(256, 10)
  for _, how in ipairs({"method", "bw"}) do
    img = image(32, 16, 1, 8, levels)
    if how == "method" then img:colorspaceGray8ToGray1() else img:colorspace("bw") end
    T.eq(img:getBPS(), 1, how .. ": one bit")
    local ok = true
    for y = 0, 15 do
      for x = 0, 31 do
        local want = byte(levels, y * 32 + x + 1) > 127 and 1 or 0
        ok = ok and img:pixel(x, y) == want
      end
    end
    T.check(ok, how .. ": threshold 127")
  end

  -- 8 to 16 bits equals netpbm's pamdepth; and back again.
  img = copy(gray8)
  img:colorspace("gray16")
  T.eq(img:getBPS(), 16, "gray16")
  tool("pamdepth 65535 " .. q(save(gray8, "g8.pgm")) .. " > g8to16.pgm")
  T.eq(T.differingPixels(P("g8to16.pgm"), save(img, "lumbo16.pgm")), "0", "8 to 16 bits")
  img:colorspace("gray8")
  T.eq(raw(img), raw(gray8), "16 back to 8 bits")

  -- CMYK to RGB: 255 - min(255, C + K).
  local cmyk = T.randomBytes(W * H * 4, 3)
  img = image(W, H, 4, 8, cmyk)
  img:cmyk2rgb()
  local want = {}
  for i = 0, W * H - 1 do
    local c, m, y, k = byte(cmyk, 4 * i + 1, 4 * i + 4)
    want[i + 1] = char(255 - math.min(255, c + k), 255 - math.min(255, m + k), 255 - math.min(255, y + k))
  end
  T.eq(img:getSPP(), 3, "cmyk2rgb: 3 samples")
  T.eq(raw(img), table.concat(want), "cmyk2rgb")
  img = copy(rgb8)
  img:cmyk2rgb()
  T.eq(raw(img), raw(rgb8), "cmyk2rgb refuses RGB")

  -- Palette expansion: 2-bit indices through 4 RGB entries.
  local palette = "\0\0\0" .. "\200\10\20" .. "\30\40\50" .. "\255\255\255"
  local indices = T.randomBytes(4 * H, 4)  -- 16 two-bit samples per row
  img = image(16, H, 1, 2, indices)
  img:dePalette(4, palette)
  T.eq(img:getSPP(), 3, "dePalette to RGB")
  want = {}
  for i = 1, #indices do
    local v = byte(indices, i)
    for shift = 6, 0, -2 do
      local index = math.floor(v / 2 ^ shift) % 4
      want[#want + 1] = palette:sub(3 * index + 1, 3 * index + 3)
    end
  end
  T.eq(raw(img), table.concat(want), "dePalette entries")
  img = image(16, H, 1, 2, indices)
  img:dePalette(4, palette:sub(1, 10))
  T.eq(raw(img), indices, "a short palette is refused")
  img = image(8, 1, 1, 1, "\170")
  img:dePalette(2, "\0\0\0\255\255\255")
  T.check(img:getSPP() == 1, "a black and white palette gives gray")
end

-- invert equals ImageMagick's -negate; histograms equal pgmhist.
do
  for _, c in ipairs({{"gray8", gray8, "pgm"}, {"rgb8", rgb8, "ppm"},
                      {"gray1", image(W, H, 1, 1, T.randomBytes(2 * H, 5)), "pbm"}}) do
    local img = copy(c[2])
    img:invert()
    local name = "inv-" .. c[1]
    tool("/usr/bin/convert " .. q(save(c[2], name .. "." .. c[3])) .. " -negate " .. name .. "-im." .. c[3])
    T.eq(T.differingPixels(P(name .. "-im." .. c[3]), save(img, name .. "-lumbo." .. c[3])), "0",
         "invert " .. c[1])
  end
  local bins = gray8:histogram(256)
  local ok = true
  for line in T.capture("pgmhist -machine " .. q(save(gray8, "hist.pgm"))):gmatch("[^\n]+") do
    local level, count = line:match("^(%d+)%s+(%d+)")
    if level then ok = ok and bins[tonumber(level)] == tonumber(count) end
  end
  T.check(ok, "256-bin histogram equals pgmhist")
  local tables = {rgb8:histogram(16)}
  T.eq(#tables, 3, "one histogram per sample")
  local sum = 0
  for bin = 0, 15 do sum = sum + tables[2][bin] end
  T.eq(sum, W * H, "bins add up to the pixel count")
  T.eq(select("#", gray8:histogram(0)), 0, "no bins, no histogram")
end

-- Tone operations.
do
  local flat = image(5, 5, 1, 8, string.rep("\90", 25))
  flat:normalize()
  T.eq(raw(flat), string.rep("\90", 25), "normalize leaves a one-tone image")
  local ramp = {}
  for i = 0, 99 do ramp[i + 1] = char(50 + i) end
  local img = image(100, 1, 1, 8, table.concat(ramp))
  img:normalize()
  T.check(img:pixel(0, 0) < 10 / 255 and img:pixel(99, 0) > 245 / 255, "normalize stretches 50..149")
  img = copy(gray8)
  img:brightnessContrastGamma(0, 0, 1)
  T.eq(raw(img), raw(gray8), "neutral brightness/contrast/gamma")
  -- Argument order: brightness lifts mid-gray, contrast pivots around it,
  -- gamma bends it and keeps black and white.
  local mid = image(3, 1, 1, 8, "\0\128\255")
  img = copy(mid); img:brightnessContrastGamma(0.3, 0, 1)
  T.check(img:pixel(1, 0) > 150 / 255, "brightness lifts mid-gray")
  img = copy(mid); img:brightnessContrastGamma(0, 0.3, 1)
  T.near(img:pixel(1, 0), 128 / 255, 3 / 255, "contrast keeps mid-gray")
  T.check(img:pixel(0, 0) == 0 and img:pixel(2, 0) == 1, "contrast keeps the ends")
  img = copy(mid); img:brightnessContrastGamma(0, 0, 2)
  T.check(math.abs(img:pixel(1, 0) - 128 / 255) > 20 / 255, "gamma bends mid-gray")
  T.check(img:pixel(0, 0) == 0 and img:pixel(2, 0) == 1, "gamma keeps black and white")
  img = copy(gray8)
  img:brightnessContrastGamma(0, 0, 0)
  T.eq(img:getWidth(), W, "gamma 0 runs")
  -- Isolated specks go, with 4 neighbours counted.
  local specks = string.rep("\255", 25)
  specks = specks:sub(1, 12) .. "\0" .. specks:sub(14)
  img = image(5, 5, 1, 8, specks)
  img:colorspaceGray8DenoiseNeighbours()
  T.eq(img:pixel(2, 2), 1, "a black speck on white is removed")
  img = image(5, 5, 1, 8, mapBytes(specks, function(v) return 255 - v end))
  img:colorspaceGray8DenoiseNeighbours()
  T.eq(img:pixel(2, 2), 0, "a white speck on black is removed")
end

-- Geometry against pamflip, pamcut and pamcat.
do
  local fixtures = {
    {"gray1", image(W, H, 1, 1, T.randomBytes(2 * H, 6)), "pbm"}, {"gray8", gray8, "pgm"},
    {"gray16", image(W, H, 1, 16, T.randomBytes(2 * W * H, 7)), "pgm"}, {"rgb8", rgb8, "ppm"},
    {"rgb16", image(W, H, 3, 16, T.randomBytes(6 * W * H, 8)), "ppm"},
  }
  for _, f in ipairs(fixtures) do
    local name, src, ext = f[1], f[2], f[3]
    local input = save(src, "geo-" .. name .. "." .. ext)
    for _, turn in ipairs({{90, "-cw"}, {-270, "-cw"}, {180, "-r180"}, {270, "-ccw"}, {-90, "-ccw"}}) do
      local img = copy(src)
      img:rotate(turn[1])
      local ref = "rot" .. turn[1] .. "-" .. name .. "." .. ext
      tool("pamflip " .. turn[2] .. " " .. q(input) .. " > " .. q(ref))
      T.eq(T.differingPixels(P(ref), save(img, "lumbo-" .. ref)), "0", name .. " rotate " .. turn[1])
    end
    local img = copy(src)
    img:crop(3, 2, 5, 4)
    tool("pamcut 3 2 5 4 " .. q(input) .. " > cut-" .. name .. "." .. ext)
    T.eq(T.differingPixels(P("cut-" .. name .. "." .. ext), save(img, "lumbo-cut-" .. name .. "." .. ext)),
         "0", name .. " crop")
    img = copy(src)
    img:append(src)
    tool("pamcat -tb " .. q(input) .. " " .. q(input) .. " > cat-" .. name .. "." .. ext)
    T.eq(T.differingPixels(P("cat-" .. name .. "." .. ext), save(img, "lumbo-cat-" .. name .. "." .. ext)),
         "0", name .. " append to itself")
  end
  -- A non-right angle fills the uncovered corners with opaque white at the
  -- full scale of every type.
  for _, layout in ipairs({{1, 1}, {1, 2}, {1, 4}, {1, 8}, {1, 16}, {3, 8}, {3, 16}, {4, 8}}) do
    local img = image(40, 30, layout[1], layout[2], "")
    img:rotate(37)
    local corner = {img:pixel(0, 0)}
    local ok = #corner == layout[1]
    for _, v in ipairs(corner) do ok = ok and v == 1 end
    T.check(ok, "white corners after rotate 37 on " .. layout[1] .. "x" .. layout[2] .. ": " ..
                table.concat(corner, ","))
    T.check((img:pixel(20, 15)) == 0, "the middle stays black")
  end
  -- Box reduction by 0.5 is the floor of each 2x2 block's mean.
  local img = copy(gray8)
  img:crop(0, 0, 12, 6)
  local levels = raw(img)
  img:scale(0.5)
  T.check(img:getWidth() == 6 and img:getHeight() == 3, "scale 0.5 size")
  local ok = true
  for y = 0, 2 do
    for x = 0, 5 do
      local s = 0
      for dy = 0, 1 do
        for dx = 0, 1 do s = s + byte(levels, (2 * y + dy) * 12 + 2 * x + dx + 1) end
      end
      ok = ok and math.floor(img:pixel(x, y) * 255 + 0.5) == math.floor(s / 4)
    end
  end
  T.check(ok, "scale 0.5 is the block mean")
  img = copy(gray8)
  img:scale(2, 3)
  T.check(img:getWidth() == 26 and img:getHeight() == 21, "scale with two factors")
end

-- Binarisation helpers, dithering and the empty-page test.
do
  local page = image(200, 200, 1, 8, string.rep("\240", 40000))
  local blank = copy(page)
  for _, p in ipairs({{50, 50}, {120, 80}, {160, 170}}) do blank:setPixel(p[1], p[2], 0, 0, 0) end
  local text = copy(page)
  for y = 40, 160, 12 do
    for x = 30, 170 do
      for dy = 0, 4 do text:setPixel(x, y + dy, 0.1, 0.1, 0.1) end
    end
  end
  for _, c in ipairs({{"blank", blank, true}, {"text", text, false}}) do
    local img = copy(c[2])
    img:optimize2bw()
    T.eq(img:getWidth(), 200, c[1] .. ": optimize2bw keeps the size")
    img:colorspace("bw")
    local empty, black = img:detectEmptyPage(0.5, 8)
    T.eq(empty, c[3], c[1] .. " page empty")
    T.check(type(black) == "number" and (c[3] or black > 1000), c[1] .. " black count " .. tostring(black))
  end

  local img = copy(gray8)
  img:floyedSteinberg()
  local mean, before, ok = 0, 0, true
  local levels, dithered = raw(gray8), raw(img)
  for i = 1, #dithered do
    local v = byte(dithered, i)
    ok = ok and (v == 0 or v == 255)
    mean, before = mean + v, before + byte(levels, i)
  end
  T.check(ok, "Floyd-Steinberg to 2 shades gives 0 and 255 only")
  T.near(mean / #dithered, before / #levels, 255 * 0.08, "dithering keeps the mean")
  img = copy(gray8)
  img:floyedSteinberg(256)
  T.eq(raw(img), raw(gray8), "256 shades change nothing")
end

-- Hostile values on every pixel type and on an empty image: no crash (the
-- sanitizer build runs this too), the image stays usable.
do
  local nan, inf = 0 / 0, 1 / 0
  local calls = {
    {"scale", 0}, {"scale", -1}, {"scale", nan}, {"scale", inf}, {"scale", 1e-9}, {"scale", 3, 0.01},
    {"rotate", nan}, {"rotate", inf}, {"rotate", -1e300}, {"rotate", 12.5},
    {"crop", -5, -5, 3, 3}, {"crop", 0, 0, -1, -1}, {"crop", 2147483647, 2147483647, 9, 9},
    {"crop", -2147483647, 0, 2147483647, 2}, {"histogram", -1}, {"histogram", 1},
    {"detectEmptyPage", 0.5, -5}, {"detectEmptyPage", nan, 100000, 100000},
    {"dePalette", -1, ""}, {"dePalette", 1000000, "x"}, {"dePalette", 2, "abcdef", 0},
    {"dePalette", 2, "abcdefgh", 4}, {"floyedSteinberg", 0}, {"floyedSteinberg", -3},
    {"floyedSteinberg", 1000}, {"brightnessContrastGamma", nan, inf, -1},
    {"colorspaceRGB8ToGray8", -1, -2, -3}, {"colorspaceRGB8ToGray8", 2147483647, 2147483647, 2147483647},
    {"colorspace", "nonsense"}, {"colorspace", "rgba"}, {"colorspace", "gray2"}, {"colorspace", "rgb16"},
    {"setPixel", 0, 0, nan, -inf, inf, nan}, {"normalize"}, {"invert"}, {"cmyk2rgb"}, {"optimize2bw"},
    {"colorspaceGray8DenoiseNeighbours"}, {"colorspaceGray8ToGray1"},
  }
  local layouts = {{1, 1}, {1, 2}, {1, 4}, {1, 8}, {1, 16}, {3, 8}, {3, 16}, {4, 8}}
  for _, layout in ipairs(layouts) do
    for _, c in ipairs(calls) do
      for _, size in ipairs({{7, 5}, {1, 1}, {0, 0}}) do
        local img = image(size[1], size[2], layout[1], layout[2], T.randomBytes(300, 11))
        local ok, message = pcall(img[c[1]], img, unpack(c, 2))
        T.check(ok, c[1] .. " on " .. table.concat(layout, "x") .. ": " .. tostring(message))
        T.check(type(img:getWidth()) == "number" and type(img:writeImageMem("raw", 0, "") or "") == "string",
                c[1] .. " leaves a usable image")
      end
    end
  end
  local empty = Image.new()
  for _, c in ipairs(calls) do
    T.check(pcall(empty[c[1]], empty, unpack(c, 2)), c[1] .. " on an empty image")
  end
  local other = image(3, 2, 3, 16, "")
  for _, layout in ipairs(layouts) do
    local img = image(5, 4, layout[1], layout[2], T.randomBytes(300, 12))
    img:append(other)
    T.eq(img:getHeight(), 6, "append of another type to " .. table.concat(layout, "x"))
    img:append(Image.new())
  end
end

-- Wrong arguments raise the uniform error; the object must be an Image.
T.raises(function() gray8:rotate("left") end, "cannot convert argument #2 from string to double",
         "rotate needs a number")
T.raises(function() gray8:append(5) end, "cannot convert argument #2 from number to Image",
         "append needs an image")
T.raises(function() gray8:crop(1, 2, 3) end, "cannot convert argument #5 from no value to int",
         "crop needs four numbers")

T.finish()
