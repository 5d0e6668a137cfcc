-- Coroutine refusals and their messages: resuming a running, normal or dead
-- coroutine, yielding outside one or across a native call, bad arguments.
local co
co = coroutine.create(function()
  print("resume self", coroutine.resume(co))
  print("status self", coroutine.status(co))
  local inner = coroutine.create(function()
    print("resume normal", coroutine.resume(co))
    print("status normal", coroutine.status(co))
    coroutine.yield("inner yielded")
  end)
  print("inner", coroutine.resume(inner))
  return "done"
end)
print(coroutine.resume(co))
print("dead", coroutine.resume(co))
print("status dead", coroutine.status(co))

local w = coroutine.wrap(function() return 1 end)
print(w())
print("wrap dead", pcall(w))
local ww
ww = coroutine.wrap(function() return ww() end)
print("wrap self", pcall(ww))

print("yield outside", pcall(coroutine.yield))
-- native calls in between: the yield cannot cross them
print("across pcall of C", coroutine.resume(coroutine.create(function()
  return pcall(string.gsub, "a", "a", coroutine.yield)
end)))
print("across table.sort", coroutine.resume(coroutine.create(function()
  table.sort({3, 2, 1}, function(a, b) coroutine.yield() return a < b end)
end)))
print("across tostring", coroutine.resume(coroutine.create(function()
  return tostring(setmetatable({}, {__tostring = function() coroutine.yield() return "x" end}))
end)))
print("across __index", coroutine.resume(coroutine.create(function()
  return setmetatable({}, {__index = function() coroutine.yield() end}).x
end)))

print("create number", pcall(coroutine.create, 1))
print("create nothing", pcall(coroutine.create))
print("resume nothing", pcall(coroutine.resume))
print("resume table", pcall(coroutine.resume, {}))
print("status bad", pcall(coroutine.status, "x"))
print("wrap bad", pcall(coroutine.wrap, nil))

-- an error object that is not a string passes through resume and wrap
local t = {}
local ok, e = coroutine.resume(coroutine.create(function() error(t) end))
print("error object", ok, e == t)
ok, e = pcall(coroutine.wrap(function() error(t) end))
print("wrapped object", ok, e == t)
ok, e = pcall(coroutine.wrap(function() error("text", 0) end))
print("wrapped text", ok, e)
ok, e = pcall(coroutine.wrap(function() error("positioned") end))
print("wrapped position", ok, e)
