-- Coroutines: resume, yield, wrap, status, errors inside.
local co = coroutine.create(function(a, b)
  print("start", a, b)
  local c, d = coroutine.yield(a + b, a - b)
  print("got", c, d)
  local e = coroutine.yield()
  return "end", e
end)
print(coroutine.status(co))
print(coroutine.resume(co, 5, 3))
print(coroutine.status(co))
print(coroutine.resume(co, "x", "y"))
print(coroutine.resume(co, 42))
print(coroutine.status(co))
print(coroutine.resume(co))
local gen = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(i) end return "last" end)
print(gen(), gen(), gen(), gen())
print(pcall(gen))
local bad = coroutine.create(function() error("inside") end)
print(coroutine.resume(bad))
print(coroutine.status(bad))
local bad2 = coroutine.create(function() error({code = 7}) end)
local ok, err = coroutine.resume(bad2)
print(ok, type(err), err.code)
local w = coroutine.wrap(function() error("wrapped") end)
print(pcall(w))
local w2 = coroutine.wrap(function() error({}) end)
print(select("#", pcall(w2)))
print(coroutine.running())
local inner
local outer = coroutine.create(function()
  print("outer running", coroutine.running() ~= nil)
  inner = coroutine.create(function()
    print("outer seen from inner:", coroutine.status(outer))
    coroutine.yield()
  end)
  coroutine.resume(inner)
  print("inner after yield:", coroutine.status(inner))
end)
coroutine.resume(outer)
print(coroutine.status(outer), coroutine.status(inner))
print(pcall(coroutine.create, print))
print(pcall(coroutine.resume, 1))
print(pcall(coroutine.yield, 1))
-- yield across pcall inside a coroutine
local c3 = coroutine.create(function()
  local ok, v = pcall(function() coroutine.yield(1); return 2 end)
  return ok, v
end)
print(coroutine.resume(c3))
-- yield from a metamethod crosses a C boundary
local mt = {__add = function() coroutine.yield("in mm") return 0 end}
local c4 = coroutine.create(function() return setmetatable({}, mt) + 1 end)
print(coroutine.resume(c4))
-- producer / consumer
local function producer()
  return coroutine.create(function() for _, v in ipairs({"a", "b", "c"}) do coroutine.yield(v) end end)
end
local p = producer()
local got = {}
while true do
  local ok2, v = coroutine.resume(p)
  if not v then break end
  got[#got + 1] = v
end
print(table.concat(got), coroutine.status(p))
-- many coroutines
local sum = 0
for i = 1, 200 do
  local c = coroutine.wrap(function(x) local y = coroutine.yield(x * 2) return x + y end)
  sum = sum + c(i) + c(1)
end
print(sum)
