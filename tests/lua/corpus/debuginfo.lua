-- Debug records: what, source names, lines and function names.
local function describe(info)
  if not info then return "nil" end
  return table.concat({tostring(info.what), tostring(info.short_src), tostring(info.source),
    tostring(info.currentline), tostring(info.linedefined), tostring(info.lastlinedefined),
    tostring(info.nups), tostring(info.name), tostring(info.namewhat)}, " | ")
end
print(describe(debug.getinfo(1)))
print(describe(debug.getinfo(print)))
print(describe(debug.getinfo(1, "S")))
print(describe(debug.getinfo(1, "l")))
local function named()
  return debug.getinfo(1, "nSl"), debug.getinfo(2, "nSl")
end
local a, b = named()
print(describe(a))
print(describe(b))
local t = {}
function t.field() return debug.getinfo(1, "n") end
function t:meth() return debug.getinfo(1, "n") end
print(describe(t.field()))
print(describe(t:meth()))
glob = function() return debug.getinfo(1, "n") end
print(describe(glob()))
local up = function() return debug.getinfo(1, "n") end
print(describe((function() return up() end)()))
print(describe((function() local r = up() return r end)()))
local function tail() return debug.getinfo(2, "nSl") end
local function caller() return tail() end
local tc = caller()
-- a tail-call record has no name (stock reports an empty one)
print(tc.what, tc.short_src, tc.source, tc.currentline, tc.linedefined, tc.namewhat)
print(describe(debug.getinfo(100)))
print(type(select(2, pcall(debug.getinfo, 1, ">"))))
local f = loadstring("return debug.getinfo(1, 'S')", "=custom name")
print(describe(f()))
local g = loadstring("\n\nreturn debug.getinfo(1, 'Sl')")
print(describe(g()))
local h = loadstring("return debug.getinfo(1, 'S')", "@some/file.lua")
print(describe(h()))
local function blockend(x)
  if x then
    x = x + 1
  end
end
local lines = debug.getinfo(blockend, "L").activelines
local ks = {}
for k in pairs(lines) do ks[#ks + 1] = k end
table.sort(ks)
print(table.concat(ks, ","))
print(debug.getinfo(print, "L").activelines)
local co = coroutine.create(function(x) coroutine.yield(debug.getinfo(1, "l").currentline) end)
print(coroutine.resume(co))
print(describe(debug.getinfo(co, 1, "Sl")))
local function locals(a, b)
  local c = a + b
  local names = {}
  local i = 1
  while true do
    local name, value = debug.getlocal(1, i)
    if not name then break end
    names[#names + 1] = name .. "=" .. type(value)
    i = i + 1
  end
  return table.concat(names, " ")
end
print(locals(1, 2))
local u1, u2 = 10, 20
local function withups() return u1 + u2 end
print(debug.getupvalue(withups, 1), debug.getupvalue(withups, 2), debug.getupvalue(withups, 3))
print(debug.setupvalue(withups, 1, 5), withups())
print(debug.getupvalue(print, 1))
