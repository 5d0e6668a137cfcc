-- table.sort of 10^6 numbers, then of 10^5 strings with a comparator.
math.randomseed(42)
local t = {}
for i = 1, 1000000 do t[i] = math.random() end
table.sort(t)
local s = {}
for i = 1, 100000 do s[i] = tostring(math.random(1, 1e9)) end
table.sort(s, function(a, b) return a > b end)
print(t[1] <= t[2], s[1] >= s[2])
