-- The program the debugger steps through: calls, tail calls, loops, a
-- coroutine-free mix of locals that change from line to line.
local function square(x)
  local y = x * x
  return y
end

local function tail(n)
  if n == 0 then return "done" end
  return tail(n - 1)
end

local total = 0
for i = 1, 3 do
  local s = square(i)
  total = total + s
end
local word = tail(2)
local t = {a = 1}
t.b = total
result = word .. total
