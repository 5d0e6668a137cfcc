-- Floyd-Steinberg dithering driven from a script against a Python
-- transcription of the rule (serpentine rows, single-precision errors,
-- error clamp), kept with the filter tests.
local I = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/imagelib.lua")
local T = I.T
local P = T.path
local byte, char, floor = string.byte, string.char, math.floor

local transcription = I.source .. "/tests/image/fs_reference.py"

-- Gradients with noise: long runs of carried error, and errors large
-- enough to be clamped.
local function gradient(w, h, spp, seed)
  local noise, out = T.randomBytes(w * h * spp, seed), {}
  for y = 0, h - 1 do
    for x = 0, w * spp - 1 do
      local i = y * w * spp + x
      out[i + 1] = char((floor(x * 255 / (w * spp)) + 3 * y + byte(noise, i + 1) % 24) % 256)
    end
  end
  return I.image(w, h, spp, 8, table.concat(out))
end

local W, H = 37, 23
for _, spp in ipairs({1, 3}) do
  for _, shades in ipairs({2, 4}) do
    local src = gradient(W, H, spp, 40 + spp)
    local name = string.format("fs-%d-%d", spp, shades)
    T.writeFile(P(name .. ".raw"), I.rows(src))
    if I.python(transcription, P(name .. ".raw"), P(name .. "-ref.raw"), W, H, spp, shades) then
      local img = I.copy(src)
      img:floyedSteinberg(shades)
      T.eq(I.rows(img), T.readFile(P(name .. "-ref.raw")), I.name(src) .. " floyedSteinberg(" .. shades .. ")")
    end
  end
end

-- RGBA8 is dithered per colour channel, each channel on its own exactly
-- like the channels of an RGB8 image, and alpha keeps its bytes.
do
  local src = gradient(W, H, 4, 45)
  local rgba = I.rows(src)
  local colours, alphas = {}, {}
  for i = 0, W * H - 1 do
    colours[i + 1], alphas[i + 1] = rgba:sub(4 * i + 1, 4 * i + 3), rgba:sub(4 * i + 4, 4 * i + 4)
  end
  T.writeFile(P("fs-rgba.raw"), table.concat(colours))
  if I.python(transcription, P("fs-rgba.raw"), P("fs-rgba-ref.raw"), W, H, 3, 4) then
    local ref, want = T.readFile(P("fs-rgba-ref.raw")), {}
    for i = 0, W * H - 1 do want[i + 1] = ref:sub(3 * i + 1, 3 * i + 3) .. alphas[i + 1] end
    local img = I.copy(src)
    img:floyedSteinberg(4)
    T.eq(I.rows(img), table.concat(want), I.name(src) .. " floyedSteinberg(4), alpha kept")
  end
end

-- The script's default is two shades.
do
  local src = gradient(W, H, 1, 50)
  local img, two = I.copy(src), I.copy(src)
  img:floyedSteinberg()
  two:floyedSteinberg(2)
  T.eq(I.rows(img), I.rows(two), "floyedSteinberg() dithers to two shades")
end

-- With 256 shades on gray8 every level is an output level: nothing moves.
do
  local ramp = {}
  for v = 0, 255 do ramp[v + 1] = char(v) end
  local src = I.image(32, 16, 1, 8, table.concat(ramp) .. T.randomBytes(256, 51))
  local img = I.copy(src)
  img:floyedSteinberg(256)
  T.eq(I.rows(img), I.rows(src), "floyedSteinberg(256) leaves gray8 unchanged")
end

T.finish()
