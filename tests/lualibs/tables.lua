-- Table library against stock behaviour, including the exact number of
-- comparator calls made by table.sort.
dofile("show.lua")

local t = table

local function list(tab, n)
  local out = {}
  for i = 1, n or #tab do out[i] = tostring(tab[i]) end
  return table.concat(out, ",")
end

-- insert / remove
local a = {1, 2, 3}
t.insert(a, 4) print("insert-append", list(a))
t.insert(a, 1, 0) print("insert-front", list(a))
t.insert(a, 3, "x") print("insert-mid", list(a))
local b = {1, 2, 3}
t.insert(b, 10, "x") print("insert-far", list(b, 10), #b == 3 or #b == 10)
show("insert-args4", t.insert, {}, 1, 2, 3)
show("insert-args1", t.insert, {})
show("insert-notable", t.insert, nil, 1)
show("remove-empty", function() return select("#", t.remove({})) end)
local c = {1, 2, 3}
show("remove-past", function() return select("#", t.remove(c, 4)), list(c) end)
show("remove-last", function() return t.remove(c), list(c) end)
show("remove-first", function() return t.remove(c, 1), list(c) end)
show("remove-zero", function() return t.remove({1, 2}, 0) end)

-- concat
show("concat1", t.concat, {1, 2, 3}, ",")
show("concat2", t.concat, {"a", "b", "c"})
show("concat3", t.concat, {"a", "b", "c"}, "-", 2)
show("concat4", t.concat, {"a", "b", "c"}, "-", 2, 3)
show("concat5", t.concat, {"a", "b", "c"}, "-", 3, 2)
show("concat6", t.concat, {}, "x")
show("concat7", t.concat, {1.5, 2, "z"}, ", ")
show("concat-range-hole", t.concat, {1, 2}, ",", 1, 3)
show("concat-notable", t.concat, "x")
local big = {}
for i = 1, 5000 do big[i] = i end
show("concat-big-len", function() return #t.concat(big, ",") end)

-- maxn, getn, foreach, foreachi, setn
show("maxn1", t.maxn, {1, 2, [7.5] = true})
show("maxn2", t.maxn, {[-1] = 1, [-5] = 2})
show("maxn3", t.maxn, {})
show("maxn4", t.maxn, {x = 1, [3] = 1, [1e10] = 1})
show("getn", t.getn, {1, 2, 3, nil, 5} and {1, 2, 3})
show("setn", t.setn, {}, 1)
show("foreachi", t.foreachi, {10, 20, 30}, function(i, v) if v == 20 then return i * 100 end end)
show("foreachi-none", t.foreachi, {10, 20}, function() end)
local keys = {}
t.foreach({a = 1, b = 2, c = 3}, function(k, v) keys[#keys + 1] = k .. "=" .. v end)
table.sort(keys)
print("foreach", table.concat(keys, " "))
show("foreach-stop", t.foreach, {x = 5}, function(k, v) return v * 2 end)

-- sort: default order, comparator, stability-free results on records with
-- ties, and comparator call counts.
local function lcg(seed)
  local state = seed
  return function(n)
    state = (state * 1103515245 + 12345) % 2147483648
    return state % n
  end
end

local rnd = lcg(42)
for _, n in ipairs({0, 1, 2, 3, 4, 5, 7, 10, 31, 100, 1000}) do
  local nums = {}
  for i = 1, n do nums[i] = rnd(50) end
  local calls = 0
  t.sort(nums, function(x, y) calls = calls + 1 return x < y end)
  local ok = true
  for i = 2, n do if nums[i - 1] > nums[i] then ok = false end end
  print("sort-n" .. n, ok, calls, list(nums, math.min(n, 20)))
end

-- Records with ties: the order of equal keys shows the exact algorithm.
local recs = {}
for i = 1, 200 do recs[i] = {key = rnd(10), id = i} end
local calls = 0
t.sort(recs, function(x, y) calls = calls + 1 return x.key < y.key end)
local ids = {}
for i = 1, 200 do ids[i] = recs[i].key .. ":" .. recs[i].id end
print("sort-records", calls, table.concat(ids, " "))

local words = {"pear", "apple", "fig", "banana", "kiwi", "apple", "date"}
t.sort(words) print("sort-strings", list(words))
t.sort(words, function(x, y) return x > y end) print("sort-desc", list(words))
show("sort-mixed", t.sort, {1, "x", 2})
show("sort-badcomp", t.sort, {3, 2, 1}, 5)
show("sort-comperr", t.sort, {3, 2, 1}, function() error("boom", 0) end)

-- __lt metamethod is used when there is no comparator.
local mt = {__lt = function(x, y) return x.v < y.v end}
local objs = {}
for i, v in ipairs({5, 3, 9, 1, 7}) do objs[i] = setmetatable({v = v}, mt) end
t.sort(objs)
local vs = {}
for i, o in ipairs(objs) do vs[i] = o.v end
print("sort-__lt", table.concat(vs, ","))
