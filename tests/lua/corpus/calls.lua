-- Tail calls, deep recursion and call errors.
local function loop(n) if n == 0 then return "done" end return loop(n - 1) end
print(loop(100000))
local function even(n) if n == 0 then return true end return odd(n - 1) end
function odd(n) if n == 0 then return false end return even(n - 1) end
print(even(10001), even(5000))
local function sum(n, acc) if n == 0 then return acc end return sum(n - 1, acc + n) end
print(sum(50000, 0))
print(pcall(function() local x = 5; x() end))
print(pcall(function() undefinedfunction() end))
print(pcall(function() local t = {} t.a.b = 1 end))
print(select("#", pcall(error)))
print(type(select(2, pcall(error, {code = 1}))))
print(pcall(error, "msg", 0))
print(pcall(error, "msg", 2))
print(pcall(error))
local ok, e = pcall(function() error({1, 2}) end)
print(ok, type(e), e[2])
print(xpcall(function() error("x") end, function(m) return "handled: " .. m end))
print(xpcall(function() return 1, 2 end, print))
local depth = 0
local function recurse() depth = depth + 1; recurse() end
local ok2, msg = pcall(recurse)
print(ok2, msg, depth > 1000)
-- method calls
local obj = {v = 3}
function obj:get(a) return self.v + (a or 0) end
print(obj:get(), obj.get(obj, 1), obj:get(2))
-- string methods and calls without parentheses
local function id(x) return x end
print(id "str", id {1}[1], type(id {}))
