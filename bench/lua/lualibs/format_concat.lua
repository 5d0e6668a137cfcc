-- string.format and table.concat in a loop.
local parts = {}
for i = 1, 300000 do
  parts[#parts + 1] = string.format("%d:%s:%5.2f:%x", i, "item", i / 7, i)
end
local s = table.concat(parts, ",")
local total = 0
for round = 1, 20 do
  local buf = {}
  for i = 1, 10000 do buf[i] = i .. "" end
  total = total + #table.concat(buf, " ")
end
print(#s, total)
