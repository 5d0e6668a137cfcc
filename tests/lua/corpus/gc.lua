-- Collector: weak tables, finalizers, and memory returning to its baseline.
collectgarbage()
local base = collectgarbage("count")

local wk = setmetatable({}, {__mode = "k"})
local keep = {}
wk[keep] = "kept"
wk[{}] = "dropped"
wk["str"] = "string key"
wk[1] = "number key"
collectgarbage()
local n = 0
for k, v in pairs(wk) do n = n + 1 end
print("weak keys", n, wk[keep], wk.str, wk[1])

local wv = setmetatable({}, {__mode = "v"})
wv.a = {}
wv.b = keep
wv.c = "string value"
wv[1] = {}
wv[2] = 42
collectgarbage()
print("weak values", wv.a, wv.b == keep, wv.c, wv[1], wv[2])

local wkv = setmetatable({}, {__mode = "kv"})
wkv[{}] = {}
wkv[keep] = {}
wkv[1] = keep
collectgarbage()
n = 0
for k, v in pairs(wkv) do n = n + 1 end
print("weak both", n)

-- finalizers run once, in a fixed order
local order = {}
do
  for i = 1, 5 do
    local p = newproxy(true)
    getmetatable(p).__gc = function() order[#order + 1] = i end
  end
end
collectgarbage()
collectgarbage()
print("finalized", table.concat(order, " "))

-- a finalizer added after the metatable was set is still found
local late = newproxy(true)
local latemt = getmetatable(late)
late = nil
latemt.__gc = function() print("late finalizer ran") end
collectgarbage()

-- resurrection: a finalizer stores its object; it is not finalized twice
local saved
do
  local p = newproxy(true)
  getmetatable(p).__gc = function(u) saved = u; print("finalize once") end
end
collectgarbage()
saved = nil
collectgarbage()
collectgarbage()

-- weak values lose finalized userdata before their memory goes
local holder = setmetatable({}, {__mode = "v"})
do
  local p = newproxy(true)
  getmetatable(p).__gc = function(u) print("holder entry gone:", holder[1] == nil) end
  holder[1] = p
end
collectgarbage()

-- binary trees
local function bottomup(depth)
  if depth == 0 then return {} end
  depth = depth - 1
  return {bottomup(depth), bottomup(depth)}
end
local function check(tree)
  if tree[1] then return 1 + check(tree[1]) + check(tree[2]) end
  return 1
end
local maxdepth = 10
local stretch = bottomup(maxdepth + 1)
print("stretch tree of depth " .. (maxdepth + 1) .. "\t check: " .. check(stretch))
stretch = nil
local longlived = bottomup(maxdepth)
for d = 4, maxdepth, 2 do
  local iters = 2 ^ (maxdepth - d + 4)
  local c = 0
  for i = 1, iters do c = c + check(bottomup(d)) end
  print(iters .. "\t trees of depth " .. d .. "\t check: " .. c)
end
print("long lived tree of depth " .. maxdepth .. "\t check: " .. check(longlived))
longlived = nil

-- a million dropped tables
for i = 1, 1000000 do local t = {i} end
collectgarbage()
local after = collectgarbage("count")
print("back near baseline", after < base + 64)
print(collectgarbage("step"), type(collectgarbage("setpause", 150)), collectgarbage("setstepmul", 300))
print(collectgarbage("setpause", 200), collectgarbage("setstepmul", 200))
