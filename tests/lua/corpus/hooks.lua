-- Debug hooks: call, return, line and count events.
local events = {}
local function hook(ev, line)
  local info = debug.getinfo(2, "nS")
  events[#events + 1] = ev .. ":" .. tostring(line) .. ":" .. tostring(info and info.name) .. ":" .. tostring(info and info.what)
end
local function leaf(x) return x + 1 end
local function middle(x)
  local y = leaf(x)
  return leaf(y)
end
local function tailer(x) return middle(x) end
debug.sethook(hook, "cr")
tailer(1)
debug.sethook()
print(table.concat(events, "\n"))
events = {}
debug.sethook(hook, "l")
local s = 0
for i = 1, 3 do
  s = s + i
end
debug.sethook()
print(table.concat(events, "\n"))
local count = 0
debug.sethook(function() count = count + 1 end, "", 10)
for i = 1, 1000 do local _ = i * 2 end
debug.sethook()
print(count > 100, count < 1000)
print(debug.gethook())
debug.sethook(hook, "c", 5)
local h, mask, n = debug.gethook()
debug.sethook()
print(type(h), mask, n)
-- hooks are off inside a hook
local depth = 0
debug.sethook(function() depth = depth + 1; leaf(1) end, "c")
leaf(1)
debug.sethook()
print(depth)
-- errors inside hooks propagate
print(pcall(function()
  debug.sethook(function() error("from hook") end, "l")
  local a = 1
end))
debug.sethook()
-- a coroutine's own hook
local co = coroutine.create(function()
  local lines = {}
  debug.sethook(function(ev, l) lines[#lines + 1] = l end, "l")
  local a = 1
  local b = 2
  debug.sethook()
  return table.concat(lines, ",")
end)
print(coroutine.resume(co))
