local a, b, c = 1, 2, 3
local x = a + b * c - a / b % c ^ 2
local y = -a, not b, #c
local z = (a + 1) * (b - 2) .. "s" .. c .. a
x = 1 + 2 * 3 - 4 / 2
y = 2 ^ 3 ^ 2, -2 ^ 2, 10 % 3, 1 / 0, 0 % 0
local p = a < b, a <= b, a > b, a >= b, a == b, a ~= b
local q = a and b or c
local r = not (a and b)
local s = (a or b) and (c or nil)
local u = nil
local v = true, false
local w = "str", 'x', [[long]]
g = a.b.c
a.b.c = g[1][a]
local t = {1, 2, 3, x = 1, ["y"] = 2, [a] = 3, f(), ...}
local t2 = {f()}
local t3 = {...}
