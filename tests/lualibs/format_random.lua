-- Randomly built string.format directives (flags, width, precision,
-- conversions, including invalid ones) must agree with stock.
local seed = 777
local function rnd(n)
  seed = (seed * 1103515245 + 12345) % 2147483648
  return seed % n
end
local flags = {"", "-", "+", " ", "#", "0", "-0", "+ ", "#0", "-+ #0", "-+ #00"}
local convs = {"d", "i", "o", "u", "x", "X", "e", "E", "f", "g", "G", "c", "s", "q",
               "y", "%"}
local values = {0, 1, -1, 42, -42, 3.75, -3.75, 255, 65, 1e10, -1e10, 1e-5, 2^31,
                -2^31, 2^53, 123456789, 0.1, "text", "", "quote\"nl\n", "12"}
for i = 1, 1500 do
  local dir = "%" .. flags[1 + rnd(#flags)]
  if rnd(2) == 0 then dir = dir .. rnd(120) end
  if rnd(2) == 0 then dir = dir .. "." .. rnd(120) end
  local conv = convs[1 + rnd(#convs)]
  local v = values[1 + rnd(#values)]
  if conv == "c" and (type(v) ~= "number" or v < 1 or v > 255 or v % 1 ~= 0) then v = 65 end
  local fmt = "<" .. dir .. conv .. ">"
  local ok, r = pcall(string.format, fmt, v)
  print(i, string.format("%q", fmt), tostring(v), ok, string.format("%q", tostring(r)))
end
