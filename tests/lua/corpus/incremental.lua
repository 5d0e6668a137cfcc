-- Heavy mutation while the collector runs in small increments all the time,
-- so barriers and the atomic step see objects in every colour.
collectgarbage("setpause", 50)
collectgarbage("setstepmul", 110)
local registry = {}
local weak = setmetatable({}, {__mode = "v"})
local function make(i)
  local t = {id = i, list = {}}
  for j = 1, 8 do t.list[j] = {j, tostring(i * j)} end
  t.f = function(x) return t.id + x end
  return t
end
local checksum = 0
for round = 1, 60 do
  for i = 1, 150 do
    local t = make(round * 1000 + i)
    registry[i] = t
    weak[i] = t.list[1]
    if i % 3 == 0 then registry[i - 1] = nil end
  end
  -- old tables get new young values (back barrier)
  for i = 1, 150, 5 do
    local t = registry[i]
    if t then t.extra = {round, i}; t.list[9] = make(i).list end
  end
  -- closures capture and update upvalues
  local acc = 0
  local fns = {}
  for i = 1, 50 do
    local v = {i}
    fns[i] = function() acc = acc + v[1]; v = {v[1] + 1}; return v end
  end
  for i = 1, 50 do fns[i]() end
  checksum = checksum + acc
  -- coroutines with live stacks
  local co = coroutine.wrap(function()
    local keep = {}
    for i = 1, 100 do keep[i] = {i}; coroutine.yield(#keep) end
    return #keep
  end)
  for i = 1, 101 do checksum = checksum + co() end
  -- strings built and dropped
  local parts = {}
  for i = 1, 100 do parts[i] = ("x"):rep(i % 17) .. i end
  checksum = checksum + #table.concat(parts)
end
local live = 0
for i = 1, 150 do
  local t = registry[i]
  if t then live = live + 1; checksum = checksum + t.f(1) + #t.list end
end
print(live, checksum)
collectgarbage()
local w = 0
for k, v in pairs(weak) do if registry[k] and registry[k].list[1] == v then w = w + 1 end end
print(w)
