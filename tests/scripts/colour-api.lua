-- The colour methods of Image: applyICC against lcms2's tificc, lut,
-- dropout, color2mask, mask2rgba and rgbaFromImage against their formulas
-- computed here from the samples, and the arguments scripts get wrong.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Image, Codec = Lumbo.Image, Lumbo.Codec
local P, q = T.path, T.quote

local function raw(img) return img:writeImageMem("raw", 0, "") end

local function image(w, h, spp, bps, bytes)
  local img = Image.new()
  img:setImageData(w, h, spp, bps, bytes)
  return img
end

local function largestDifference(a, b)
  if #a ~= #b then return 256 end
  local largest = 0
  for i = 1, #a do largest = math.max(largest, math.abs(a:byte(i) - b:byte(i))) end
  return largest
end

-- applyICC: colours converted by lcms2's transicc -------------------------
do
  local icc = "/usr/share/color/icc/"
  local colours = T.randomBytes(3 * 40, 21) .. "\0\0\0\255\255\255\16\32\64\240\224\160"
  local n = #colours / 3
  local lines = {}
  for p = 0, n - 1 do lines[#lines + 1] = table.concat({colours:byte(3 * p + 1, 3 * p + 3)}, " ") end
  T.writeFile(P("colours.txt"), table.concat(lines, "\n") .. "\n")
  for _, profile in ipairs({"compatibleWithAdobeRGB1998.icc", "sRGB.icc"}) do
    local out = T.capture("transicc -n -i" .. q(icc .. profile) .. " -o'*sRGB' < " .. q(P("colours.txt")) .. " 2>/dev/null")
    local want = {}
    for a, b, c in out:gmatch("(%-?[%d%.]+)%s+(%-?[%d%.]+)%s+(%-?[%d%.]+)") do
      for _, v in ipairs({a, b, c}) do
        want[#want + 1] = string.char(math.max(0, math.min(255, math.floor(tonumber(v) + 0.5))))
      end
    end
    want = table.concat(want)
    local img = image(n, 1, 3, 8, colours)
    T.eq(img:applyICC(T.readFile(icc .. profile)), true, "applyICC " .. profile)
    local difference = largestDifference(raw(img), want)
    T.check(difference <= 2, "applyICC " .. profile .. " within 2 levels of lcms2: " .. difference)
  end
  -- profiles that cannot be used leave the image as it was
  local img = image(n, 1, 3, 8, colours)
  for _, bad in ipairs({T.readFile(icc .. "Gray.icc"), "", "not a profile at all",
                        T.readFile(icc .. "sRGB.icc"):sub(1, 300), T.randomBytes(4000, 2)}) do
    T.eq(img:applyICC(bad), false, "unusable profile of " .. #bad .. " bytes")
  end
  T.eq(raw(img), colours, "unusable profiles change nothing")
  T.raises(function() img:applyICC() end, "cannot convert argument #2 from no value", "profile required")
end

-- lut -----------------------------------------------------------------------------
do
  local W, H = 16, 16
  local ramp = {}
  for i = 0, 255 do ramp[#ramp + 1] = string.char(i) end
  ramp = table.concat(ramp)
  local gray = image(W, H, 1, 8, ramp)
  local table_ = {}
  for i = 1, 256 do table_[i] = 255 - (i - 1) end
  table_[1], table_[2], table_[3] = 256, -1, 3.9  -- 256 is 0, -1 is 255, 3.9 is 3
  gray:lut(table_)
  local want = {}
  for i = 0, 255 do want[i + 1] = string.char(i == 0 and 0 or i == 1 and 255 or i == 2 and 3 or 255 - i) end
  T.eq(raw(gray), table.concat(want), "lut on gray8")

  local short = image(W, H, 1, 8, ramp)
  short:lut({10, 20, "x", 40})
  want = {}
  for i = 0, 255 do want[i + 1] = string.char(({10, 20, 0, 40})[i + 1] or 0) end
  T.eq(raw(short), table.concat(want), "a short table: entries after it are 0, non-numbers 0")

  local rgbBytes = T.randomBytes(W * H * 3, 4)
  local invert, half, same = {}, {}, {}
  for i = 1, 256 do invert[i], half[i], same[i] = 256 - i, math.floor((i - 1) / 2), i - 1 end
  local rgb = image(W, H, 3, 8, rgbBytes)
  rgb:lut(invert, half, same)
  local tables = {invert, half, same}
  want = {}
  for i = 1, #rgbBytes do want[i] = string.char(tables[(i - 1) % 3 + 1][rgbBytes:byte(i) + 1]) end
  T.eq(raw(rgb), table.concat(want), "three tables on rgb8")
  rgb = image(W, H, 3, 8, rgbBytes)
  rgb:lut(half)
  for i = 1, #rgbBytes do want[i] = string.char(half[rgbBytes:byte(i) + 1]) end
  T.eq(raw(rgb), table.concat(want), "one table on every sample")
  rgb = image(W, H, 3, 8, rgbBytes)
  rgb:lut(nil, invert)
  for i = 1, #rgbBytes do
    local v = rgbBytes:byte(i)
    want[i] = string.char((i - 1) % 3 == 1 and invert[v + 1] or v)
  end
  T.eq(raw(rgb), table.concat(want), "a table left out maps its channel unchanged")
  rgb:lut()
  T.eq(raw(rgb), table.concat(want), "no tables change nothing")
  T.raises(function() rgb:lut(5) end, "cannot convert argument #2 from number", "lut wants tables")
end

-- dropout ------------------------------------------------------------------------
do
  local W, H = 20, 10
  local bytes = T.randomBytes(W * H * 3, 9)
  local img = image(W, H, 3, 8, bytes)
  -- a colour an 8-bit pixel holds exactly (the reference colour is set on a
  -- pixel of the image)
  local r, g, b, threshold = 128 / 255, 64 / 255, 192 / 255, 0.6
  img:dropout(r, g, b, threshold)
  local want = {}
  for p = 0, W * H - 1 do
    local c = {bytes:byte(3 * p + 1, 3 * p + 3)}
    local distance = math.abs(c[1] / 255 - r) + math.abs(c[2] / 255 - g) + math.abs(c[3] / 255 - b)
    local px = distance < threshold and "\255\255\255" or string.char(c[1], c[2], c[3])
    want[#want + 1] = px
  end
  local got = raw(img)
  -- pixels right at the threshold may fall either way in float arithmetic
  local wrong = 0
  for p = 0, W * H - 1 do
    if got:sub(3 * p + 1, 3 * p + 3) ~= want[p + 1] then
      local c = {bytes:byte(3 * p + 1, 3 * p + 3)}
      local distance = math.abs(c[1] / 255 - r) + math.abs(c[2] / 255 - g) + math.abs(c[3] / 255 - b)
      if math.abs(distance - threshold) > 1e-4 then wrong = wrong + 1 end
    end
  end
  T.eq(wrong, 0, "dropout pixels against the formula")
  local defaultThreshold = image(2, 1, 3, 8, "\128\64\192\0\0\0")
  defaultThreshold:dropout(0.5, 0.25, 0.75)
  T.eq(raw(defaultThreshold), "\255\255\255\0\0\0", "dropout's default threshold whitens a close colour")
  defaultThreshold:dropout(0 / 0, 1e300, -5)
  T.raises(function() defaultThreshold:dropout(0.5) end, "cannot convert argument #3", "dropout needs r, g, b")
end

-- color2mask, mask2rgba, rgbaFromImage -----------------------------------------
do
  local W, H = 9, 7
  local bytes = T.randomBytes(W * H * 3, 12)
  local rgb = image(W, H, 3, 8, bytes)
  local mask = rgb:color2mask(0, 120, 30, 200, 0, 255)
  if T.check(mask, "color2mask gives an image") then
    T.check(mask:getSPP() == 1 and mask:getBPS() == 8 and mask:getWidth() == W, "mask is gray8 of the size")
    local want = {}
    for p = 0, W * H - 1 do
      local r, g, b = bytes:byte(3 * p + 1, 3 * p + 3)
      want[p + 1] = (r <= 120 and g >= 30 and g <= 200) and "\0" or "\255"
    end
    T.eq(raw(mask), table.concat(want), "color2mask on rgb8")
  end
  T.eq(raw(rgb), bytes, "color2mask leaves its image alone")
  local grayBytes = T.randomBytes(W * H, 13)
  local grayMask = image(W, H, 1, 8, grayBytes):color2mask(50, 100, 0, 0, 0, 0)
  local want = {}
  for p = 1, W * H do
    local v = grayBytes:byte(p)
    want[p] = (v >= 50 and v <= 100) and "\0" or "\255"
  end
  T.eq(grayMask and raw(grayMask), table.concat(want), "color2mask on gray8: the first range only")
  T.eq(Image.new():color2mask(0, 1, 0, 1, 0, 1), nil, "no pixels, no mask")

  -- a 1-bit mask: set bits become opaque in the image's colour (black)
  local bits = image(8, 2, 1, 1, "\170\15")
  bits:mask2rgba()
  T.check(bits:getSPP() == 4, "mask2rgba makes RGBA")
  want = {}
  for i, byte in ipairs({170, 15}) do
    for bit = 7, 0, -1 do
      local set = math.floor(byte / 2 ^ bit) % 2 == 1
      want[#want + 1] = set and "\0\0\0\255" or "\0\0\0\0"
    end
  end
  T.eq(raw(bits), table.concat(want), "mask2rgba")
  local notMask = image(2, 2, 1, 8, "abcd")
  notMask:mask2rgba()
  T.eq(raw(notMask), "abcd", "mask2rgba leaves other images alone")

  local base = image(3, 1, 3, 8, "\1\2\3\4\5\6\7\8\9")
  local alpha = image(3, 1, 1, 8, "\0\100\255")
  local withAlpha = Image.newFromImage(base)
  withAlpha:rgbaFromImage(alpha, false)
  T.eq(raw(withAlpha), "\1\2\3\0\4\5\6\100\7\8\9\255", "rgbaFromImage")
  withAlpha = Image.newFromImage(base)
  withAlpha:rgbaFromImage(alpha, true)
  T.eq(raw(withAlpha), "\1\2\3\255\4\5\6\155\7\8\9\0", "rgbaFromImage inverted")
  T.raises(function() base:rgbaFromImage(alpha) end, "cannot convert argument #3 from no value",
           "rgbaFromImage needs the invert flag")
end

T.finish()
