-- Library functions given numbers that are no integers or lie outside the
-- integer ranges: NaN, infinities and values past 2^31, 2^53 and 2^63 are
-- truncated to a 64-bit integer (the most negative one when there is no such
-- integer) and, for int arguments, narrowed to 32 bits.
local odd = {0 / 0, 1 / 0, -1 / 0, 2 ^ 31, -2 ^ 31, 2 ^ 31 - 1, 2 ^ 32 + 3, -2 ^ 32 - 3,
             2 ^ 53, 2 ^ 63, -2 ^ 63, 2 ^ 64, 1e300, -1e300, 2.5, -2.5, -0.5}

local function show(...)
  local out = {}
  for i = 1, select("#", ...) do
    local v = select(i, ...)
    if type(v) == "string" then v = string.format("%q", v) end
    out[#out + 1] = tostring(v)
  end
  return table.concat(out, " ")
end

for i, n in ipairs(odd) do
  -- the count narrows to an int; 2^31 - 1 itself would make gigabytes
  local count = n == 2 ^ 31 - 1 and 3 or n
  print(i, "rep", show(pcall(string.rep, "ab", count)), #string.rep("", count))
  print(i, "sub", show(string.sub("hello", n)), show(string.sub("hello", 2, n)), show(string.sub("hello", n, n)))
  print(i, "byte", show(string.byte("hello", n)), show(string.byte("hello", 1, n)))
  print(i, "find", show(string.find("hello", "l", n)), show(string.find("hello", "", n, true)))
  print(i, "char", show(pcall(string.char, n)))
  print(i, "ldexp", show(math.ldexp(1, n)))
  print(i, "tostring", show(pcall(string.format, "%5.1f|%g", n, n)))
  print(i, "concat", show(pcall(table.concat, {"a", "b", "c"}, ",", n, n)))
  print(i, "unpack", show(pcall(unpack, {"a", "b"}, n, n)))
  print(i, "random1", show(pcall(math.random, n)))
end

-- Two bounds: the width of the interval wraps in 32 bits as the int
-- arithmetic does, so a lower bound narrowed to -2^31 gives numbers below it.
local pairs_ = {{2 ^ 31, 1}, {0 / 0, 1}, {-2 ^ 31, 2 ^ 31 - 1}, {-2 ^ 31, 0}, {0, 2 ^ 31 - 1},
                {1, 2 ^ 32 + 3}, {2 ^ 40, 2 ^ 40 + 5}, {-2 ^ 40, 7}, {5, 5}, {-3, 3}, {1 / 0, -1 / 0},
                {2 ^ 32, 2 ^ 32}, {-2 ^ 31 + 1, 2 ^ 31 - 1}, {3, 2}}
for i, p in ipairs(pairs_) do
  math.randomseed(i)
  local ok, a = pcall(math.random, p[1], p[2])
  local values = {show(ok, a)}
  for _ = 1, 4 do
    if ok then values[#values + 1] = show(math.random(p[1], p[2])) end
  end
  print(i, "random2", table.concat(values, " "))
end
math.randomseed(0 / 0)
print("seeded with NaN", math.random(1000))
math.randomseed(2 ^ 40 + 7)
print("seeded past 2^32", math.random(1000))
