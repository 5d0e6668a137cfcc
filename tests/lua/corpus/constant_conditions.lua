-- Constant true/false operands after an enclosing "and"/"or": the value of
-- the whole expression, never the operand an inner jump tested.
local s = "yes"
print((s or 1) and true or false)
local a, b, c = 1, 2, 3
print((a or b) and (false and c))
local n, m, k
print((n and m) or (true or k))

-- The same shapes over every truth value of the variables, in expressions,
-- conditions, loops and assignments to upvalues and fields.
local values = {nil, false, true, 0, "s"}
local function show(v) return tostring(v) end
local t = {}
for i = 1, 5 do
  for j = 1, 5 do
    local x, y = values[i], values[j]
    local up
    local function set() up = (x or y) and true or false end
    set()
    t.f = (x and y) or (true or x)
    local r = {}
    r[#r + 1] = show((x or 1) and true or false)
    r[#r + 1] = show((x or y) and (false and y))
    r[#r + 1] = show((x and y) or (true or y))
    r[#r + 1] = show((x or 'z') and false or y)
    r[#r + 1] = show(not ((x or y) and true))
    r[#r + 1] = show(up) .. show(t.f)
    if (x or 2) and false then r[#r + 1] = "if" else r[#r + 1] = "else" end
    if (x and y) or true then r[#r + 1] = "if" end
    local count = 0
    while (x or y) and true do
      count = count + 1
      if count == 2 then break end
    end
    repeat count = count + 10 until (y or 1) and false or count > 30
    r[#r + 1] = show(count)
    print(i, j, table.concat(r, " "))
  end
end
