-- fib(32) by plain recursion: calls, returns, comparisons and additions.
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
local n = tonumber(arg and arg[1]) or 32
print(fib(n))
