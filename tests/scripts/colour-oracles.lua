-- Colour conversions, inversion, histogram and tone curves driven from a
-- script, against ImageMagick -fx formulas on raw gray:/rgb:/rgba: files,
-- netpbm's pgmhist and the worked values of the tone operations.
local I = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/imagelib.lua")
local T = I.T
local P, q = T.path, T.quote
local byte, char = string.byte, string.char

local rawKinds = {[1] = "gray", [3] = "rgb", [4] = "rgba"}

-- Writes the image's rows as a raw file; returns ImageMagick's reading of it.
local function rawInput(img, name)
  T.writeFile(P(name), I.rows(img))
  return string.format("-size %dx%d -depth %d -endian LSB %s:%s", img:getWidth(), img:getHeight(),
                       img:getBPS(), rawKinds[img:getSPP()], q(P(name)))
end

local function rawOutput(spp, bps, name)
  return string.format("-depth %d -endian LSB %s:%s", bps, rawKinds[spp], q(P(name)))
end

-- The converted image has the layout and, byte for byte, the rows of the
-- raw reference file; a differing result is kept beside it as <name>.lumbo.
local function equalsRaw(img, spp, bps, name, what)
  if not T.check(img:getSPP() == spp and img:getBPS() == bps,
                 what .. ": layout " .. img:getSPP() .. "x" .. img:getBPS()) then return end
  local rows = I.rows(img)
  if rows ~= T.readFile(P(name)) then T.writeFile(P(name .. ".lumbo"), rows) end
  T.eq(rows, T.readFile(P(name)), what)
end

-- Levels of a sample as whole numbers inside -fx: each channel's own (u),
-- or red, green and blue of the pixel. Integer quotients are floor((n +
-- 0.5) / d): -fx divides inexactly, and 189 must not come out as 188.99.
local U8, R8, G8, B8 = "round(u*255)", "round(r*255)", "round(g*255)", "round(b*255)"
local function gray8(wr, wg, wb)
  return string.format("floor((%d*%s+%d*%s+%d*%s+0.5)/%d)", wr, R8, wg, G8, wb, B8, wr + wg + wb)
end
local high8 = "floor((round(u*65535)+0.5)/256)"    -- the high byte of a 16-bit sample
local function fx(formula) return "-fx " .. q(formula) end
local firstChannel = "-channel R -separate +channel"
-- ImageMagick blanks the colour of fully transparent pixels, so RGBA
-- sources are read with their alpha switched off where alpha plays no part.
local noAlpha = "-alpha off "

-- Conversions: source layout, the script call, the -fx reference and the
-- resulting layout.
do
  local chainGray = gray8(30, 59, 11)
  local rgb16Gray = "floor((30*floor((round(r*65535)+0.5)/256)+59*floor((round(g*65535)+0.5)/256)" ..
                    "+11*floor((round(b*65535)+0.5)/256)+0.5)/100)"
  local cases = {
    {"rgb8 to gray8 by name", 3, 8, function(img) img:colorspace("gray8") end,
     fx(chainGray .. "/255") .. " " .. firstChannel, 1, 8},
    {"rgba8 to gray by name", 4, 8, function(img) img:colorspace("gray") end,
     noAlpha .. fx(chainGray .. "/255") .. " " .. firstChannel, 1, 8},
    {"rgb8 to gray8, script weights", 3, 8, function(img) img:colorspaceRGB8ToGray8() end,
     fx(gray8(28, 59, 11) .. "/255") .. " " .. firstChannel, 1, 8},
    {"rgba8 to gray8, script weights", 4, 8, function(img) img:colorspaceRGB8ToGray8() end,
     noAlpha .. fx(gray8(28, 59, 11) .. "/255") .. " " .. firstChannel, 1, 8},
    -- Weights whose sum and weighted sums overflow 32 bits.
    {"rgb8 to gray8, huge weights", 3, 8,
     function(img) img:colorspaceRGB8ToGray8(1073741824, 2147483647, 536870912) end,
     fx(gray8(1073741824, 2147483647, 536870912) .. "/255") .. " " .. firstChannel, 1, 8},
    {"gray8 to bw by name", 1, 8, function(img) img:colorspace("bw") end, fx(U8 .. " > 127"), 1, 1},
    {"gray8 to gray1 method", 1, 8, function(img) img:colorspaceGray8ToGray1() end, fx(U8 .. " > 127"), 1, 1},
    {"rgb8 to bw", 3, 8, function(img) img:colorspace("bilevel") end,
     fx(chainGray .. " > 127") .. " " .. firstChannel, 1, 1},
    {"rgb16 to bw", 3, 16, function(img) img:colorspace("bw") end,
     fx(rgb16Gray .. " > 127") .. " " .. firstChannel, 1, 1},
    {"gray8 to gray16", 1, 8, function(img) img:colorspace("gray16") end, fx(U8 .. "*257/65535"), 1, 16},
    {"rgb8 to rgb16", 3, 8, function(img) img:colorspace("rgb16") end, fx(U8 .. "*257/65535"), 3, 16},
    {"gray16 to gray8", 1, 16, function(img) img:colorspace("gray8") end, fx(high8 .. "/255"), 1, 8},
    {"rgb16 to rgb8", 3, 16, function(img) img:colorspace("RGB") end, fx(high8 .. "/255"), 3, 8},
    -- Chains that pass through 8-bit gray or drop alpha on the way.
    {"gray16 to rgb8", 1, 16, function(img) img:colorspace("rgb8") end,
     fx(high8 .. "/255") .. " -type TrueColor", 3, 8},
    {"gray16 to rgb16", 1, 16, function(img) img:colorspace("rgb16") end,
     fx(high8 .. "*257/65535") .. " -type TrueColor", 3, 16},
    {"gray16 to rgba8", 1, 16, function(img) img:colorspace("rgba") end,
     fx(high8 .. "/255") .. " -type TrueColor -alpha opaque", 4, 8},
    {"rgba8 to rgb16", 4, 8, function(img) img:colorspace("rgb16") end,
     noAlpha .. fx(U8 .. "*257/65535"), 3, 16},
    {"rgba8 to gray16", 4, 8, function(img) img:colorspace("gray16") end,
     noAlpha .. fx(chainGray .. "*257/65535") .. " " .. firstChannel, 1, 16},
    -- CMYK samples read by ImageMagick as four plain channels: C, M and Y
    -- as colours, K as a second image made of the alpha channel.
    {"cmyk8 to rgb8", 4, 8, function(img) img:cmyk2rgb() end,
     function(input) return noAlpha .. "\\( " .. input .. " -channel A -separate +channel \\) " ..
                            fx("(255-min(255," .. U8 .. "+round(v*255)))/255") end, 3, 8},
  }
  for i, c in ipairs(cases) do
    local what, spp, bps, act, ops, outSpp, outBps = unpack(c)
    local src = I.randomImage(29, 7, spp, bps, 100 + i)
    local img = I.copy(src)
    act(img)
    local ref, input = "ref" .. i .. ".raw", rawInput(src, "in" .. i .. ".raw")
    if type(ops) == "function" then ops = ops(input) end
    if I.convert(input .. " " .. ops .. " " .. rawOutput(outSpp, outBps, ref)) then
      equalsRaw(img, outSpp, outBps, ref, what)
    end
  end
end

-- Palette expansion: the reference looks each index up in a one-row image
-- of the entries, padded with opaque black for indices past the table.
do
  local function palette(count, bytesPerEntry, seed, gray)
    local entries = T.randomBytes(count * bytesPerEntry, seed)
    if gray then
      local out = {}
      for i = 1, count do out[i] = string.rep(entries:sub(i, i), bytesPerEntry) end
      entries = table.concat(out)
    end
    return entries
  end
  local sixteen = {}
  for i, b in ipairs({byte(T.randomBytes(2 * 23 * 5, 77), 1, -1)}) do
    sixteen[i] = char(i % 2 == 1 and b or b % 2)   -- indices 0 .. 511, host order
  end
  local cases = {
    -- bits per index, entries, bytes per entry, palette, result samples
    {2, 4, 3, palette(4, 3, 1), 3},
    {2, 3, 3, palette(3, 3, 2), 3},                -- index 3 is past the table
    {1, 2, 3, palette(2, 3, 3), 3},
    {4, 16, 3, palette(16, 3, 4, true), 1},        -- a gray table gives gray8
    {8, 256, 3, palette(256, 3, 5), 3},
    {8, 200, 4, palette(200, 4, 6), 4},            -- with alpha
    {16, 300, 3, palette(300, 3, 7), 3, table.concat(sixteen)},
  }
  for i, c in ipairs(cases) do
    local bits, count, entryBytes, entries, outSpp, indices = unpack(c)
    local what = string.format("dePalette: %d-bit indices, %d entries of %d bytes", bits, count, entryBytes)
    local src = indices and I.image(23, 5, 1, bits, indices) or I.randomImage(23, 5, 1, bits, 200 + i)
    local img = I.copy(src)
    img:dePalette(count, entries, entryBytes)
    -- Colours and alpha entries are separate one-row images: ImageMagick
    -- blanks the colour of transparent pixels.
    local span = bits == 16 and 512 or 2 ^ bits
    local colours, alphas = {}, {}
    for k = 0, span - 1 do
      local entry = k < count and entries:sub(k * entryBytes + 1, (k + 1) * entryBytes) or "\0\0\0\255"
      colours[k + 1], alphas[k + 1] = entry:sub(1, 3), entryBytes >= 4 and entry:sub(4, 4) or "\255"
    end
    T.writeFile(P("pal" .. i .. ".rgb"), table.concat(colours))
    T.writeFile(P("pal" .. i .. ".alpha"), table.concat(alphas))
    local function lookup(table, out)
      return I.convert(rawInput(src, "idx" .. i .. ".raw") .. " -type TrueColor " ..
                       string.format("\\( -size %dx1 -depth 8 %s \\) ", span, table) ..
                       fx(string.format("v.p{round(u*%d),0}", 2 ^ bits - 1)) .. " " .. out)
    end
    local ref = "pal-ref" .. i .. ".raw"
    local made = lookup("rgb:" .. q(P("pal" .. i .. ".rgb")),
                        (outSpp == 1 and firstChannel .. " " or "") .. rawOutput(outSpp == 1 and 1 or 3, 8, ref))
    if made and outSpp == 4 then
      made = lookup("gray:" .. q(P("pal" .. i .. ".alpha")), firstChannel .. " " .. rawOutput(1, 8, "alpha-" .. ref))
      if made then
        local colour, alpha, pixels = T.readFile(P(ref)), T.readFile(P("alpha-" .. ref)), {}
        for k = 1, #alpha do pixels[k] = colour:sub(3 * k - 2, 3 * k) .. alpha:sub(k, k) end
        T.writeFile(P(ref), table.concat(pixels))
      end
    end
    if made then equalsRaw(img, outSpp, 8, ref, what) end
  end
end

-- invert equals -negate on every gray and RGB layout, alpha included.
do
  local layouts = {{1, 1}, {1, 2}, {1, 4}, {1, 8}, {1, 16}, {3, 8}, {3, 16}, {4, 8}}
  for i, layout in ipairs(layouts) do
    local spp, bps = layout[1], layout[2]
    local src = I.randomImage(13, 6, spp, bps, 300 + i)
    local img = I.copy(src)
    img:invert()
    local ref = "neg" .. i .. ".raw"
    local negate = spp == 4 and "-channel RGBA -negate +channel" or "-negate"
    if I.convert(rawInput(src, "neg-in" .. i .. ".raw") .. " " .. negate .. " " .. rawOutput(spp, bps, ref)) then
      equalsRaw(img, spp, bps, ref, "invert " .. I.name(src))
    end
  end
end

-- A 256-bin histogram of gray8 equals pgmhist's counts.
do
  local img = I.randomImage(61, 37, 1, 8, 400)
  local bins = img:histogram(256)
  T.writeFile(P("hist.pgm"), "P5\n61 37\n255\n" .. I.rows(img))
  local counts, listed = {}, 0
  for line in T.capture("pgmhist -machine " .. q(P("hist.pgm"))):gmatch("[^\n]+") do
    local level, count = line:match("^(%d+)%s+(%d+)")
    if level then counts[tonumber(level)], listed = tonumber(count), listed + 1 end
  end
  T.eq(listed, 256, "pgmhist lists every level")
  local differing = 0
  for level = 0, 255 do
    if bins[level] ~= (counts[level] or 0) then differing = differing + 1 end
  end
  T.eq(differing, 0, "histogram bins differing from pgmhist")
end

-- The worked values of brightness/contrast/gamma and normalize, in one table:
-- gray8 input levels, the call, the levels expected.
do
  local function bcg(b, c, g) return function(img) img:brightnessContrastGamma(b, c, g) end end
  local function normalize(img) img:normalize() end
  local function levels(list)
    local out = {}
    for _, group in ipairs(list) do
      for _ = 1, group[2] or 1 do out[#out + 1] = group[1] end
    end
    return out
  end
  local cases = {
    {"brightness 0.5", {100}, bcg(0.5, 0, 1), {177}},
    {"brightness -0.5", {100}, bcg(-0.5, 0, 1), {50}},
    {"contrast 0.5", {100, 200}, bcg(0, 0.5, 1), {78, 231}},
    {"contrast -0.5", {100}, bcg(0, -0.5, 1), {112}},
    {"gamma 2", {100}, bcg(0, 0, 2), {159}},
    {"contrast 1 is steep, not a threshold", {100, 127, 128}, bcg(0, 1, 1), {0, 77, 177}},
    {"neutral curve", {0, 1, 100, 254, 255}, bcg(0, 0, 1), {0, 1, 100, 254, 255}},
    -- Derived levels 50 and 150: factor 652.
    {"normalize, derived levels 50 and 150", levels({{50, 100}, {150, 100}, {100}}), normalize,
     levels({{0, 100}, {255, 100}, {127}})},
    -- Derived levels 10 and 200 (the lone 5 does not pass 1/200 of the
    -- pixels): factor 343.
    {"normalize, derived levels 10 and 200", levels({{10, 100}, {200, 100}, {100}, {5}}), normalize,
     levels({{0, 100}, {255, 100}, {121}, {0}})},
    {"normalize of one tone", levels({{90, 25}}), normalize, levels({{90, 25}})},
  }
  for _, c in ipairs(cases) do
    local what, input, act, want = unpack(c)
    local bytes = {}
    for i, v in ipairs(input) do bytes[i] = char(v) end
    local img = I.image(#input, 1, 1, 8, table.concat(bytes))
    act(img)
    local got = {byte(I.rows(img), 1, -1)}
    T.eq(table.concat(got, ","), table.concat(want, ","), what)
  end
  -- RGB: every channel of (50, 100, 150) over 200 pixels has the mean count
  -- 66 in its bin, so the levels are 50 and 150.
  local img = I.image(200, 1, 3, 8, string.rep("\50\100\150", 200))
  img:normalize()
  T.eq(I.rows(img), string.rep("\0\127\255", 200), "normalize rgb8 (50, 100, 150)")
  -- Alpha keeps its bytes under the tone curve.
  img = I.image(2, 1, 4, 8, "\100\100\100\7\200\200\200\250")
  img:brightnessContrastGamma(0, 0.5, 1)
  T.eq(I.rows(img), "\78\78\78\7\231\231\231\250", "contrast on rgba8 keeps alpha")
end

T.finish()
