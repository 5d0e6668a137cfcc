local x = 1
local function outer()
  local y = 2
  local function mid()
    x = x + y
    return function() return x + y end
  end
  return mid
end
local list = {}
for i = 1, 3 do list[i] = function() return i end end
local function vararg(...) local a = ... return select("#", ...), a end
local function old(...) return arg end
return outer
