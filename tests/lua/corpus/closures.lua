-- Closures, upvalues, sharing and closing.
local function counter()
  local n = 0
  return function() n = n + 1; return n end, function() return n end
end
local inc, get = counter()
inc(); inc()
print(get(), inc(), get())
local fns = {}
for i = 1, 5 do fns[i] = function() return i end end
print(fns[1](), fns[3](), fns[5]())
local shared = {}
do
  local x = 10
  shared.get = function() return x end
  shared.set = function(v) x = v end
end
shared.set(42)
print(shared.get())
local acc = {}
local i = 1
while i <= 3 do
  local j = i
  acc[i] = function() j = j + 10; return j end
  i = i + 1
end
print(acc[1](), acc[1](), acc[2](), acc[3]())
local function outer()
  local a = 1
  local function mid()
    local b = 2
    return function() a = a + 1; b = b + 1; return a + b end
  end
  return mid(), function() return a end
end
local f, ga = outer()
print(f(), f(), ga())
local rs = {}
repeat
  local k = #rs + 1
  rs[k] = function() return k end
until #rs == 3 or rs[#rs]() > 10
print(rs[1](), rs[2](), rs[3]())
-- recursion through a local function
local function fact(n) if n <= 1 then return 1 end return n * fact(n - 1) end
print(fact(10), fact(20))
-- many upvalues
local u1, u2, u3, u4, u5, u6, u7, u8 = 1, 2, 3, 4, 5, 6, 7, 8
print((function() return u1 + u2 + u3 + u4 + u5 + u6 + u7 + u8 end)())
