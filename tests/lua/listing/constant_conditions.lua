-- Constant operands of "and"/"or" that follow jumps still pending from an
-- enclosing "and"/"or": they are tested like any other value.
local s, a, b, c, n
local v1 = (s or 1) and true or false
local v2 = (a or b) and (false and c)
local v3 = (n and b) or (true or c)
local v4 = (a or 'x') and false or b
local v5 = (a and b) or false
local v6 = ((a or b) and true) or (c and false)
if (a or 2) and false then c = 1 end
while (a or b) and true do a = nil end
repeat a = b until (c or 1) and false
local function f(x) return (x or 0) and true end
