-- Concatenation of strings and numbers, and __concat.
print("a" .. "b", 1 .. 2, 1.5 .. "x", "x" .. -0.25, "" .. "", "a" .. "" .. "b")
local s = ""
for i = 1, 20 do s = s .. i .. "," end
print(s, #s)
local parts = {}
for i = 1, 10 do parts[#parts + 1] = ("x"):rep(i) end
print(table.concat(parts, "|"))
local mt = {__concat = function(a, b)
  local av = type(a) == "table" and a.n or a
  local bv = type(b) == "table" and b.n or b
  return "<" .. av .. "+" .. bv .. ">"
end}
local o = setmetatable({n = "o"}, mt)
print(o .. "s", "s" .. o, 1 .. o, o .. o, "a" .. "b" .. o .. "c" .. "d")
print(pcall(function() return "a" .. {} end))
print(pcall(function() return nil .. "a" end))
print(pcall(function() return "a" .. true end))
local long = ("ab"):rep(5000)
print(#(long .. long .. long))
