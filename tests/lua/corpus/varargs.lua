-- Varargs, select, unpack, multiple results and the compatibility 'arg'.
local function count(...) return select("#", ...) end
print(count(), count(nil), count(1, nil), count(nil, nil, nil))
local function pass(...) return ... end
print(pass(1, 2, 3))
print((pass(1, 2, 3)))
print(pass(1, 2, 3), "x")
local function tail(...) local a, b = ... return b, a end
print(tail(1, 2, 3))
local t = {pass(1, 2, 3)}
print(#t, t[1], t[3])
local t2 = {pass(1, 2, 3), "end"}
print(#t2, t2[2])
print(select(2, "a", "b", "c"), select(-1, "a", "b", "c"))
print(pcall(select, 0, 1))
print(unpack({1, 2, 3}))
print(unpack({1, 2, 3}, 2), unpack({1, 2, 3}, 2, 3))
print(unpack({}, 1, 0))
print(unpack({1, nil, 3}, 1, 3))
local function oldstyle(...) return arg and arg.n, arg and arg[2] end
print(oldstyle(5, 6, 7))
local function mixed(a, b, ...) return a, b, select("#", ...), ... end
print(mixed(1))
print(mixed(1, 2, 3, 4))
local function many() local r = {} for i = 1, 300 do r[i] = i end return unpack(r) end
print(select("#", many()), (select(300, many())))
print(math.max(pass(3, 9, 2)), string.format("%d-%d", pass(4, 5)))
-- A vararg function's frame lies above its arguments padded to its parameter
-- count: called with few arguments at every depth of a fresh stack.
local names = {}
for i = 1, 190 do names[i] = "p" .. i end
local wide = loadstring("return function(" .. table.concat(names, ", ") ..
                        ", ...) return p1, p190, select('#', ...) end")()
print(wide())
print(wide(1, 2, 3))
for depth = 1, 40 do
  print(depth, coroutine.wrap(function(...) return wide(...) end)(unpack(names, 1, depth)))
end
