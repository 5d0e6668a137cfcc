local function f(a, b, ...)
  local t = {...}
  if a then return b elseif b then return a else return ... end
end
function g.h.i(x) return x end
function obj:method(y) self.y = y; return self end
for i = 1, 10 do print(i) end
for i = 10, 1, -2 do if i == 4 then break end end
for k, v in pairs(t) do print(k, v) end
while x < 10 do x = x + 1 end
repeat local z = x; x = x - 1 until z < 0
repeat local z = x; local h = function() return z end until h()
do local a = 1; local function inner() return a end end
local a, b = f(1, 2, 3)
a, b = b, a
local t = {}
t.x, t.y = 1, 2
local m = t:method(1):method(2)
print(f "s", f {1}, f(...))
return f(a)
