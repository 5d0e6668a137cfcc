-- Numeric and generic for, while, repeat and break.
local out = {}
local function w(...) for i = 1, select("#", ...) do out[#out + 1] = tostring((select(i, ...))) end end
local function flush() print(table.concat(out)) out = {} end
for i = 1, 3 do w(i, " ") end flush()
for i = 3, 1, -1 do w(i, " ") end flush()
for i = 1, 2, 0.5 do w(i, " ") end flush()
for i = 1, 0 do print("never") end
for i = 1.0, 3 do w(i, " ") end flush()
for i = "1", "3" do w(i, type(i), " ") end flush()
for i = 10, 1, -3 do w(i, " ") end flush()
for i = 1, 3 do local i = i * 10; w(i, " ") end flush()
print(pcall(function() for i = "a", 2 do end end))
print(pcall(function() for i = 1, {} do end end))
print(pcall(function() for i = 1, 2, nil do end end))
local t = {10, 20, 30, x = 1}
local keys = {}
for k, v in pairs(t) do keys[#keys + 1] = tostring(k) .. "=" .. v end
table.sort(keys)
print(table.concat(keys, " "))
for i, v in ipairs({1, 2, nil, 4}) do w(i, ":", v, " ") end flush()
local function range(n)
  return function(_, i) if i < n then return i + 1 end end, nil, 0
end
for i in range(4) do w(i, " ") end flush()
local n = 0
while true do n = n + 1; if n >= 5 then break end end
print(n)
repeat n = n - 1 until n <= 0
print(n)
for i = 1, 10 do
  if i % 2 == 0 then
    for j = 1, 10 do if j > 2 then break end w(i, ".", j, " ") end
  end
  if i > 6 then break end
end
flush()
local k = 0
for a, b, c in function(s, c) if c < 3 then return c + 1, c * 2, c * 3 end end, nil, 0 do k = k + a + b + c end
print(k)
local big = 0
for i = 1, 100000 do big = big + i end
print(big)
