-- Comparisons and equality, with and without metamethods.
print(1 < 2, 2 < 1, 1 <= 1, 1 >= 2, 2 > 1, 1 ~= 1, 1 == 1)
print("a" < "b", "abc" < "abd", "" < "a", "Z" < "a", "a\0b" < "a\0c", "a" < "a\0")
print("10" < "9", 10 < 9, "a" == "a", {} == {}, nil == false)
local t = {}
print(t == t, t ~= {}, print == print, 1 == "1")
local mt = {
  __lt = function(a, b) return a.v < b.v end,
  __le = function(a, b) return a.v <= b.v end,
  __eq = function(a, b) return a.v == b.v end,
}
local function new(v) return setmetatable({v = v}, mt) end
local a, b, c = new(1), new(2), new(1)
print(a < b, b < a, a <= c, a >= c, a > b, a == c, a ~= c, a == b)
local mt2 = {__lt = function() return true end}
local x, y = setmetatable({}, mt2), setmetatable({}, mt2)
print(x < y, x > y, pcall(function() return x <= y end))
local onlylt = {__lt = function(a, b) return a.v < b.v end}
local p, q = setmetatable({v = 1}, onlylt), setmetatable({v = 2}, onlylt)
print(p <= q, q <= p)
print(pcall(function() return 1 < "2" end))
print(pcall(function() return {} < {} end))
print(pcall(function() return {} < 1 end))
print(pcall(function() return nil < nil end))
print(pcall(function() return true <= false end))
-- __eq only between two tables or two userdata with the same handler
local e1 = setmetatable({}, {__eq = function() return true end})
local e2 = setmetatable({}, {__eq = function() return true end})
print(e1 == e2, e1 == setmetatable({}, getmetatable(e1)), e1 == 1)
