-- Math library against stock behaviour (same C library underneath).
dofile("show.lua")

local m = math
local args = {0, 0.5, -0.5, 1, -1, 2.5, -2.5, 3.7, -3.7, 100, 1e-300, 1/0, -1/0}
local unary = {"abs", "ceil", "floor", "sqrt", "exp", "log", "log10", "sin",
               "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh",
               "deg", "rad", "modf", "frexp"}
for _, name in ipairs(unary) do
  local out = {}
  for i, x in ipairs(args) do out[i] = reprs(m[name](x)) end
  print(name, table.concat(out, " | "))
end
print("floor(-0.5)", m.floor(-0.5), "ceil(-0.5)", m.ceil(-0.5))
show("atan2", m.atan2, 1, -1) show("fmod", m.fmod, 7, 3) show("fmod-neg", m.fmod, -7, 3)
show("pow", m.pow, 2, 10) show("ldexp", m.ldexp, 0.5, 3) show("ldexp-frac", m.ldexp, 1, 2.9)
show("min", m.min, 3, 1, 2) show("max", m.max, 3, 1, 2) show("min1", m.min, 5)
show("min-none", m.min) show("max-str", m.max, 1, "x") show("max-numstr", m.max, 1, "10")
show("pi", function() return m.pi end) show("huge", function() return m.huge, -m.huge end)
print("mod is fmod", m.mod == m.fmod)
print("huge > big", m.huge > 1e308)
show("abs-str", m.abs, "-3") show("abs-bad", m.abs, {}) show("abs-none", m.abs)

-- random after a fixed seed: the same C generator gives the same sequence.
m.randomseed(7)
local seq = {}
for i = 1, 20 do seq[#seq + 1] = string.format("%.10f", m.random()) end
print("random()", table.concat(seq, " "))
seq = {}
for i = 1, 30 do seq[#seq + 1] = m.random(6) end
print("random(6)", table.concat(seq, " "))
seq = {}
for i = 1, 30 do seq[#seq + 1] = m.random(-5, 5) end
print("random(-5,5)", table.concat(seq, " "))
seq = {}
for i = 1, 10 do seq[#seq + 1] = m.random(3.9) end
print("random(3.9)", table.concat(seq, " "))
seq = {}
for i = 1, 10 do seq[#seq + 1] = m.random(1, 2^31 - 1) end
print("random(1,2^31-1)", table.concat(seq, " "))
m.randomseed(7.9)
print("reseed", m.random(1000), m.random(1000))
show("random0", m.random, 0) show("random-empty", m.random, 3, 1)
show("random-args", m.random, 1, 2, 3) show("random-bad", m.random, "x")
show("randomseed-bad", m.randomseed)
