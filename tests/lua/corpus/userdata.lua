-- Metamethods on userdata (made by newproxy): the events that tables do not
-- have (__len) and the ones both share, with operands in order.
local log = {}
local function note(name) return function(a, b) log[#log + 1] = name .. ":" .. type(a) .. "," .. type(b); return name end end
local u = newproxy(true)
local mt = getmetatable(u)
for _, e in ipairs({"add", "sub", "mul", "div", "mod", "pow", "unm", "concat"}) do mt["__" .. e] = note(e) end
mt.__len = function(a) log[#log + 1] = "len:" .. type(a); return 42 end
print(u + 1, 2 - u, u * u, u / 3, 4 % u, u ^ 5, -u, u .. "s", "s" .. u, #u)
print(table.concat(log, " "))

-- __index and __newindex, as functions and as tables
local store = {}
mt.__index = function(self, k) return "get " .. tostring(k) end
mt.__newindex = function(self, k, v) store[k] = v end
u.key = "value"
print(u.anything, u[1], store.key, rawequal(u, u))
local v = newproxy(true)
getmetatable(v).__index = {shared = "from table"}
getmetatable(v).__newindex = store
v.other = 9
print(v.shared, v.missing, store.other)

-- __call and __tostring
mt.__call = function(self, a, b) return type(self), a, b end
mt.__tostring = function() return "a proxy" end
print(u(1, 2))
print(tostring(u), select("#", u()))

-- __eq only between two userdata with the same handler; never with tables
local eq = function() return true end
local a, b = newproxy(true), newproxy(true)
getmetatable(a).__eq = eq
getmetatable(b).__eq = eq
local c = newproxy(a)
local d = newproxy(true)
getmetatable(d).__eq = function() return true end
print(a == b, a == c, a ~= b, a == d, a == {}, a == a)

-- __lt and __le, and __lt standing in for a missing __le
getmetatable(a).__lt = function(x, y) return x == a end
getmetatable(b).__lt = getmetatable(a).__lt
print(a < b, b < a, a > b, pcall(function() return a <= b end))
getmetatable(a).__le = function() return "le" end
getmetatable(b).__le = getmetatable(a).__le
print(a <= b, b >= a)

-- without handlers: messages as for any other value
local plain = newproxy()
print(pcall(function() return #plain end))
print(pcall(function() return plain + 1 end))
print(pcall(function() return plain.x end))
print(pcall(function() plain.x = 1 end))
print(pcall(function() return plain() end))
print(pcall(function() return plain < plain end))
print(pcall(function() return plain .. "" end))
print(type(plain), plain == plain, plain == newproxy())
