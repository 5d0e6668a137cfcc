-- Draws the demo's sample page: a slightly yellowed, unevenly lit sheet with
-- lines of dark "words", a red stamp and a gray photo area; written as PNG.
-- Run by tools/make-samples: lumbo --script make-samples.lua <output file>
local output = assert(arg[1], "usage: make-samples.lua <output.png>")
local W, H = 640, 480

-- Deterministic pseudo-random numbers, so the sample is the same every time.
local seed = 20261214
local function random(n)
  seed = (seed * 1103515245 + 12345) % 2147483648
  return math.floor(seed / 65536) % n
end

-- Ink coverage: word boxes on text lines, kept as row -> list of {x0, x1}.
local ink = {}
for line = 0, 13 do
  local top = 60 + line * 26
  local x = 48 + (line == 0 and 120 or 0)
  local right = line == 13 and 360 or 592
  while x < right do
    local word = 12 + random(60)
    for y = top, top + 11 do
      ink[y] = ink[y] or {}
      table.insert(ink[y], {x, math.min(x + word, right)})
    end
    x = x + word + 9 + random(6)
  end
end

local function inInk(x, y)
  local spans = ink[y]
  if not spans then return false end
  for _, s in ipairs(spans) do
    if x >= s[1] and x < s[2] then return true end
  end
  return false
end

local char = string.char
local rows = {}
for y = 0, H - 1 do
  local row = {}
  for x = 0, W - 1 do
    -- paper: lighter at the top left, a little noise
    local light = 240 - math.floor((x + y) / 40) + random(5)
    local r, g, b = light, light - 4, light - 22
    local dx, dy = x - 520, y - 410
    local d = math.sqrt(dx * dx + dy * dy)
    if inInk(x, y) then
      r, g, b = 30 + random(25), 30 + random(25), 40 + random(25)
    elseif d > 40 and d < 50 or (d < 30 and math.abs(dx - dy) < 4) then
      r, g, b = 200, 40 + random(20), 50  -- the stamp
    elseif x >= 48 and x < 200 and y >= 420 and y < 470 then
      local v = 60 + math.floor((x - 48) * 1.2)
      r, g, b = v, v, v  -- a gray photo strip
    end
    row[#row + 1] = char(math.max(0, math.min(255, r)), math.max(0, math.min(255, g)),
                         math.max(0, math.min(255, b)))
  end
  rows[#rows + 1] = table.concat(row)
end

local page = Lumbo.Image.new()
page:setImageData(W, H, 3, 8, table.concat(rows))
page:setResolution(100)
if not Lumbo.Codec.writeImage(output, page) then
  error("cannot write " .. output)
end
print("sample page: " .. output)
