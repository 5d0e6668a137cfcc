-- Debug library against stock behaviour: tracebacks at many depths, hooks,
-- getinfo tables, locals, upvalues, metatables and environments.
dofile("show.lua")

local function describe(t)
  if type(t) ~= "table" then return tostring(t) end
  local keys = {}
  for k, v in pairs(t) do
    if k == "func" then v = type(v)
    elseif k == "activelines" then
      local lines = {}
      for l in pairs(v) do lines[#lines + 1] = l end
      table.sort(lines)
      v = "{" .. table.concat(lines, ",") .. "}"
    end
    keys[#keys + 1] = k .. "=" .. tostring(v)
  end
  table.sort(keys)
  return table.concat(keys, " ")
end

-- Tracebacks from recursion depths 1 to 30.
local function recurse(n)
  if n == 0 then return debug.traceback("depth") end
  local r = recurse(n - 1)
  return r
end
for depth = 1, 30 do print(recurse(depth)) end
print(debug.traceback())
print(debug.traceback("msg", 2))
print(debug.traceback("lvl0", 0))
print(debug.traceback(42))
show("traceback-table", function() return debug.traceback({}) end)
show("traceback-nil", function() return debug.traceback(nil) end)
local co = coroutine.create(function(x) coroutine.yield(x) end)
coroutine.resume(co, 1)
print(debug.traceback(co))
print(debug.traceback(co, "comsg"))
print(debug.traceback(co, "co1", 1))
print((pcall(error)))
print(select(2, xpcall(function() local x = nil; return x.y end, debug.traceback)))

-- getinfo on levels, functions and native functions.
local function probe(...)
  print("level1", describe(debug.getinfo(1)))
  print("level2", describe(debug.getinfo(2, "Sl")))
  print("level-S", describe(debug.getinfo(1, "S")))
  print("level-L", describe(debug.getinfo(1, "L")))
  print("level-n", describe(debug.getinfo(1, "n")))
end
probe()
local t = {m = probe}
t.m()
t:m()
print("func", describe(debug.getinfo(probe)))
print("native", describe(debug.getinfo(print)))
print("main", describe(debug.getinfo(1, "Sln")))
print("beyond", describe(debug.getinfo(100)))
show("getinfo-bad", debug.getinfo, "x")
show("getinfo-badopt", debug.getinfo, 1, "x")
show("getinfo-thread", function() return describe(debug.getinfo(co, 1, "Sl")) end)
show("getinfo-thread0", function() return describe(debug.getinfo(co, 0, "Sln")) end)

-- locals
local function locals(a, b)
  local c = a + b
  local names = {}
  local i = 1
  while true do
    local name, value = debug.getlocal(1, i)
    if not name then break end
    names[#names + 1] = name .. "=" .. tostring(type(value) == "table" and "table" or value)
    i = i + 1
  end
  print("setlocal", debug.setlocal(1, 3, 99), c)
  print("setlocal-none", debug.setlocal(1, 100, 1))
  return table.concat(names, " ")
end
print("locals", locals(1, 2))
show("getlocal-range", debug.getlocal, 50, 1)
show("setlocal-range", debug.setlocal, 50, 1, 1)
show("getlocal-none", debug.getlocal, 1, 200)
show("getlocal-thread", debug.getlocal, co, 1, 1)

-- upvalues
local up1, up2 = 10, "x"
local function useUp() return up1, up2 end
show("getupvalue1", debug.getupvalue, useUp, 1)
show("getupvalue2", debug.getupvalue, useUp, 2)
show("getupvalue3", debug.getupvalue, useUp, 3)
show("getupvalue-native", debug.getupvalue, print, 1)
show("setupvalue", debug.setupvalue, useUp, 1, 20)
show("after-set", useUp)
show("setupvalue-bad", debug.setupvalue, useUp, 1)
show("getupvalue-bad", debug.getupvalue, 1, 1)

-- metatables, environments, registry
local obj = setmetatable({}, {__metatable = "locked"})
show("getmetatable-locked", function() return getmetatable(obj), type(debug.getmetatable(obj)) end)
show("setmetatable", function() return debug.setmetatable(obj, nil), getmetatable(obj) end)
show("setmetatable-bad", debug.setmetatable, obj, 1)
show("setmetatable-number", function()
  debug.setmetatable(1, {__index = {twice = function(n) return n * 2 end}})
  local r = (5):twice()
  debug.setmetatable(1, nil)
  return r
end)
show("registry", function() return type(debug.getregistry()) end)
local function envf() return x end
local env = {x = "from env"}
show("setfenv", function() return debug.setfenv(envf, env) == envf, envf() end)
show("getfenv", function() return debug.getfenv(envf) == env end)
show("setfenv-bad", debug.setfenv, 1, {})
show("setfenv-notable", debug.setfenv, envf, 1)
show("getfenv-number", debug.getfenv, 1)

-- hooks: events, lines, counts, gethook results.
show("gethook-none", debug.gethook)
local events = {}
local function hook(ev, line)
  local info = debug.getinfo(2, "S")
  events[#events + 1] = ev .. ":" .. tostring(line) .. ":" .. info.what
end
local function target(n)
  local s = 0
  for i = 1, n do s = s + i end
  return s
end
debug.sethook(hook, "crl")
target(3)
debug.sethook()
print("hook-events", table.concat(events, " "))
events = {}
debug.sethook(hook, "", 5)
target(20)
debug.sethook()
print("hook-count", #events > 0, events[1])
show("gethook-set", function()
  debug.sethook(hook, "lrc", 5)
  local f, mask, count = debug.gethook()
  debug.sethook()
  return f == hook, mask, count
end)
show("gethook-after", debug.gethook)
events = {}
debug.sethook(co, hook, "l")
show("gethook-thread", function() local f, m = debug.gethook(co) return f == hook, m end)
coroutine.resume(co)
print("hook-thread-events", table.concat(events, " "))
show("sethook-bad", debug.sethook, 1, "c")
-- tail calls appear as "tail return" events.
events = {}
local function tailee() return 1 end
local function tailer() return tailee() end
debug.sethook(hook, "cr")
tailer()
debug.sethook()
print("hook-tail", table.concat(events, " "))
