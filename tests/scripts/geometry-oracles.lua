-- Quarter turns, crops and appends driven from a script against netpbm
-- (pamflip, pamcut, pamcat), box reductions against a floor block mean,
-- bilinear scaling against a transcription of its integer formulas, and a
-- free-angle turn against ImageMagick's -distort SRT.
local I = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/imagelib.lua")
local T = I.T
local P, q = T.path, T.quote

-- Fixtures of every layout; 1-bit ones at widths that end a row inside a
-- byte, on a byte, and past one.
local fixtures = {}
for _, size in ipairs({{1, 4}, {5, 3}, {8, 6}, {10, 5}, {13, 7}, {17, 4}}) do
  fixtures[#fixtures + 1] = {1, 1, size[1], size[2]}
end
for _, layout in ipairs({{1, 2, 7, 5}, {1, 4, 9, 4}, {1, 8, 11, 6}, {1, 16, 6, 5},
                         {3, 8, 7, 4}, {3, 16, 5, 3}, {4, 8, 6, 5}}) do
  fixtures[#fixtures + 1] = layout
end

local function pam(name, seed, spp, bps, w, h)
  local img = I.randomImage(w, h, spp, bps, seed)
  return img, I.writePam(name, img)
end

-- Turns through `rotate`: each angle and the pamflip operation it equals
-- (none: the image stays as it is).
local turns = {{90, "-cw"}, {450, "-cw"}, {-270, "-cw"}, {180, "-r180"}, {-180, "-r180"},
               {270, "-ccw"}, {-90, "-ccw"}, {0}, {360}, {720}}

for i, f in ipairs(fixtures) do
  local spp, bps, w, h = unpack(f)
  local src, input = pam("fix" .. i .. ".pam", 500 + i, spp, bps, w, h)
  local name = I.name(src)
  local flipped = {}
  for _, turn in ipairs(turns) do
    local angle, op = turn[1], turn[2]
    local ref = op and "fix" .. i .. op .. ".pam" or "fix" .. i .. ".pam"
    if op and not flipped[op] then
      flipped[op] = I.run("pamflip " .. op .. " " .. q(input) .. " > " .. q(P(ref)))
    end
    local img = I.copy(src)
    img:rotate(angle)
    I.equalsPam(img, ref, name .. " rotate " .. angle)
  end

  -- A crop off every edge, and one that keeps the full width from the top.
  local x = math.floor(w / 3)
  local rects = {{x, 1, math.max(w - x - 1, 1), h - 2}, {0, 0, w, h - 1}}
  if bps == 1 and w >= 8 then rects[#rects + 1] = {3, 2, 5, h - 2} end
  for k, r in ipairs(rects) do
    local ref = "cut" .. i .. "-" .. k .. ".pam"
    if I.run(string.format("pamcut -left %d -top %d -width %d -height %d %s > %s", r[1], r[2], r[3], r[4],
                           q(input), q(P(ref)))) then
      local img = I.copy(src)
      img:crop(r[1], r[2], r[3], r[4])
      I.equalsPam(img, ref, name .. " crop " .. table.concat(r, ","))
    end
  end

  -- Another image of the same layout below; for whole-byte layouts also a
  -- narrower one, the rest of its rows white.
  local others = {{w, 3}}
  if bps >= 8 and w > 2 then others[2] = {w - 2, 2} end
  if bps == 1 and w > 8 then others[2] = {8, 2} end
  for k, size in ipairs(others) do
    local other, otherFile = pam("other" .. i .. "-" .. k .. ".pam", 600 + i, spp, bps, size[1], size[2])
    local ref = "cat" .. i .. "-" .. k .. ".pam"
    if I.run("pamcat -tb -jleft -white " .. q(input) .. " " .. q(otherFile) .. " > " .. q(P(ref))) then
      local img = I.copy(src)
      img:append(other)
      I.equalsPam(img, ref, name .. " append " .. size[1] .. "x" .. size[2])
    end
  end
end

-- Box reduction by 0.5 and 0.25: the floor of each block's mean; the
-- resolution follows the size.
for i, f in ipairs(fixtures) do
  local spp, bps = f[1], f[2]
  if i == 1 or i > 6 then  -- one 1-bit fixture is enough here
    local src, input = pam("box" .. i .. ".pam", 700 + i, spp, bps, 24, 16)
    src:setResolution(300, 200)
    for _, factor in ipairs({2, 4}) do
      local ref = "box" .. i .. "-" .. factor .. ".pam"
      if I.python("references.py", "blockmean", input, factor, P(ref)) then
        local img = I.copy(src)
        img:scale(1 / factor)
        I.equalsPam(img, ref, I.name(src) .. " scale 1/" .. factor)
        local xres, yres = img:resolution()
        T.eq(xres .. "x" .. yres, (300 / factor) .. "x" .. (200 / factor), I.name(src) .. " resolution 1/" .. factor)
      end
    end
  end
end

-- Factors above 0.5 interpolate: the bilinear integer formulas, transcribed
-- by the geometry tests' reference, on random 8- and 16-bit images.
do
  local transcription = I.source .. "/tests/image/scale_oracle.py"
  for i, c in ipairs({{1, 8, 0.75, 0.75}, {3, 8, 1.6, 1.3}, {1, 16, 0.6, 2}, {4, 8, 1.5, 0.55}}) do
    local spp, bps, sx, sy = unpack(c)
    local src = I.randomImage(19, 13, spp, bps, 800 + i)
    local img = I.copy(src)
    img:scale(sx, sy)
    local tw, th = math.floor(19 * sx), math.floor(13 * sy)
    T.writeFile(P("bilinear" .. i .. ".raw"), I.rows(src))
    if I.python(transcription, "bilinear", 19, 13, spp, bps / 8, tw, th, P("bilinear" .. i .. ".raw"),
                P("bilinear-ref" .. i .. ".raw")) then
      T.eq(img:getWidth() .. "x" .. img:getHeight(), tw .. "x" .. th, I.name(src) .. " scale size")
      T.eq(I.rows(img), T.readFile(P("bilinear-ref" .. i .. ".raw")),
           I.name(src) .. " scale " .. sx .. "," .. sy .. " is bilinear")
    end
  end
end

-- 37 degrees on a smooth image stays within 30 dB of ImageMagick's
-- -distort SRT 37 (which keeps the size) away from the edges.
for _, spp in ipairs({1, 3}) do
  local w, h, bytes = 160, 120, {}
  for y = 0, h - 1 do
    for x = 0, w - 1 do
      for c = 0, spp - 1 do
        local v = 128 + 90 * math.sin(x / 19 + c) * math.cos(y / 23) + 30 * math.sin((x + y) / 41)
        bytes[#bytes + 1] = string.char(math.floor(v))
      end
    end
  end
  local src = I.image(w, h, spp, 8, table.concat(bytes))
  local input = I.writePam("smooth" .. spp .. ".pam", src)
  local img = I.copy(src)
  img:rotate(37)
  local ours = I.writePam("turned" .. spp .. ".pam", img)
  local ref = P("distort" .. spp .. ".pam")
  if I.convert(q(input) .. " -virtual-pixel white -distort SRT 37 " .. q(ref)) then
    local psnr = T.capture(I.pythonCommand("references.py", "psnr", ours, ref, 40, 30, 120, 90)):match("%S+")
    T.check((tonumber(psnr) or 0) >= 30, I.name(src) .. " rotate 37: PSNR " .. tostring(psnr) ..
                                         " dB against -distort SRT 37")
    print(I.name(src) .. " rotate 37: PSNR " .. tostring(psnr) .. " dB over the interior")
  end
end

T.finish()
