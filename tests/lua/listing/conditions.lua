local a, b, c
if a and b then c = 1 end
if a or b then c = 2 end
if not a then c = 3 end
if a == nil then c = 4 end
if a ~= 1 and b == 2 or c then c = 5 end
local v = a and 1 or 2
local w = (a or b) == (b or c)
local z = a and b and c or nil
while a and not b do a = nil end
local k = not not a
local m = x > 1 and x < 10
local n = nil or false
local o = 1 and 2
local p = a and false
