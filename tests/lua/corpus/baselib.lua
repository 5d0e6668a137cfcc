-- Base library functions and their messages.
local function show(...) print(select("#", ...), ...) end
show(select("#"))
show(select(-1, "a", "b"))
show(select(2, "a", "b", "c"))
show(select(5, "a", "b"))
show(pcall(select, 0, "a"))
show(pcall(select, -3, "a"))
show(pcall(select, "x"))
show(unpack({1, 2, 3}, 2))
show(unpack({}, 1, 0))
show(unpack({1, 2}, -1, 1))
show(pcall(unpack, {}, 1, 1e8))
show(tostring(nil), tostring(true), tostring(12), tostring("s"), tostring(1.5))
show(type(tostring({})), tostring({}):match("^table: ") ~= nil, tostring(print):match("^function: ") ~= nil)
do local r = {} for base = 2, 36 do r[#r + 1] = tostring(tonumber("11", base)) end print(table.concat(r, " ")) end
show(tonumber("ff", 16), tonumber("FF", 16), tonumber("-ff", 16), tonumber("  77  ", 8), tonumber("z", 36))
show(tonumber("8", 8), tonumber("", 16), tonumber(" ", 10), tonumber("1 2", 10), tonumber("1e1", 16))
show(tonumber(10, 16), tonumber("10", 2), tonumber("-1", 16), tonumber("0x10", 16))
show(pcall(tonumber, "1", 1), pcall(tonumber, "1", 37), pcall(tonumber, {}, 16))
show(pcall(tonumber))
show(tonumber(nil), tonumber(true), tonumber({}))
-- error levels
local function lvl1() error("level1", 1) end
local function lvl2() error("level2", 2) end
local function caller() lvl2() end
show(pcall(lvl1))
show(pcall(caller))
show(pcall(error, "plain", 0))
show(pcall(error, 42))
show(pcall(error, nil))
show(pcall(error, true))
-- xpcall
show(xpcall(function() return "ok", 2 end, function(m) return "h" end))
show(xpcall(function() error("bad") end, function(m) return "handled " .. m end))
show(xpcall(function() error({}) end, function(m) return type(m) end))
show(pcall(xpcall, function() end))
-- getfenv / setfenv
local env = {print = print, tostring = tostring}
local function usesenv() return x end
setfenv(usesenv, {x = "from env"})
show(usesenv(), getfenv(usesenv).x)
show(getfenv(0) == _G, getfenv(1) == _G, getfenv(print) == _G, getfenv() == _G)
local function setsown() setfenv(1, {y = "own"}) return y end
show(pcall(setsown))
show(pcall(setfenv, print, {}))
show(pcall(getfenv, -1))
show(pcall(getfenv, 50))
show(pcall(setfenv, 1, 2))
do
  local f = loadstring("return z")
  setfenv(f, {z = "z!"})
  show(f())
end
-- protected metatables
local prot = setmetatable({}, {__metatable = "no access"})
show(getmetatable(prot))
show(pcall(setmetatable, prot, nil))
show(getmetatable("abc").__index == string)
show(getmetatable(1), getmetatable(nil), getmetatable(print))
-- newproxy
local p1 = newproxy()
show(type(p1), getmetatable(p1))
local p2 = newproxy(true)
getmetatable(p2).__index = function(_, k) return k .. "!" end
show(p2.key)
local p3 = newproxy(p2)
show(getmetatable(p3) == getmetatable(p2), p3.other)
show(pcall(newproxy, {}))
show(pcall(newproxy, p1))
-- rawequal, rawget, rawset, next, ipairs, pairs
show(rawequal(1, 1), rawequal({}, {}), rawequal("a", "a"))
show(pcall(rawequal, 1))
show(pcall(rawget, 1, 1))
show(pcall(rawset, {}, nil, 1))
local t = {}
show(rawset(t, "k", "v") == t, rawget(t, "k"))
show(next({}), next({5}))
show(pcall(next, 1))
show(pcall(ipairs, nil))
show(pcall(pairs, nil))
local it, st, init = ipairs({})
show(type(it), init)
-- loadstring, load
show(loadstring("return 1 +"))
show(loadstring("x =", "=custom"))
show(loadstring("return ...")(1, 2))
local parts = {"return ", "1 ", "+ 41"}
local i = 0
show(load(function() i = i + 1; return parts[i] end)())
show(type(load(function() return nil end)))
show(pcall(load, function() return {} end))
show(pcall(load, function() error("in reader") end))
show(pcall(loadstring))
-- assert
show(assert(1, 2, 3))
show(pcall(assert, false, "custom message"))
show(pcall(assert, nil))
show(pcall(assert))
-- collectgarbage and gcinfo return numbers
show(type(collectgarbage("count")), type(gcinfo()), collectgarbage("step") ~= nil)
show(pcall(collectgarbage, "bogus"))
-- dofile / loadfile failures
show(pcall(dofile, "/nonexistent/file.lua"))
show(loadfile("/nonexistent/file.lua"))
show(_VERSION, _G._G == _G)
