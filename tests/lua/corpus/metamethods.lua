-- Every metamethod event of the stock language except __gc and __mode.
local log = {}
local function rec(name) return function(a, b) log[#log + 1] = name; return name end end
local mt = {}
for _, e in ipairs({"add", "sub", "mul", "div", "mod", "pow", "unm", "concat"}) do
  mt["__" .. e] = rec(e)
end
local o = setmetatable({}, mt)
print(o + 1, 1 - o, o * o, o / 2, o % 3, o ^ 4, -o, o .. "x", "x" .. o)
print(table.concat(log, " "))
-- __index as table and function, chains
local base = {greet = function(self) return "hi " .. self.name end}
local derived = setmetatable({}, {__index = base})
local obj = setmetatable({name = "obj"}, {__index = derived})
print(obj:greet(), obj.missing, rawget(obj, "greet"))
local counter = setmetatable({}, {__index = function(t, k) return k * 2 end})
print(counter[21], counter[1.5])
-- __newindex as table and function
local store = {}
local proxy = setmetatable({}, {__newindex = store})
proxy.a = 1
print(rawget(proxy, "a"), store.a)
local seen = {}
local p2 = setmetatable({}, {__newindex = function(t, k, v) seen[#seen + 1] = k .. "=" .. tostring(v); rawset(t, k, v) end})
p2.x = 1; p2.x = 2; p2.y = 3
print(table.concat(seen, ","), p2.x, p2.y)
-- __call
local callable = setmetatable({}, {__call = function(self, a, b) return a + b, self end})
print((callable(3, 4)), select("#", callable(1, 2)))
-- __len only for userdata in this dialect; tables use the border
print(#setmetatable({1, 2, 3}, {__len = function() return 99 end}))
-- __tostring and __metatable
local named = setmetatable({}, {__tostring = function() return "named!" end, __metatable = "locked"})
print(tostring(named), getmetatable(named), pcall(setmetatable, named, {}))
-- __eq, __lt, __le covered in compare.lua; __index on strings
print(("abc"):len(), ("x"):rep(3))
-- rawequal / rawset bypass
local guarded = setmetatable({}, {__newindex = function() error("no") end, __index = function() return "dflt" end})
rawset(guarded, "k", "v")
print(guarded.k, guarded.other, rawget(guarded, "other"), rawequal(guarded, guarded))
-- __index loop
local loop = {}
setmetatable(loop, {__index = loop})
print(pcall(function() return loop.x end))
-- metamethods receive operands in order
local order = setmetatable({}, {__sub = function(a, b) return type(a) .. "-" .. type(b) end})
print(order - 1, 1 - order)
-- __unm and __len receive the operand
local u = setmetatable({}, {__unm = function(a, b) return rawequal(a, b) end})
print(-u)
