-- Reading a large file line by line (file name as argument; written by
-- the benchmark driver).
local name = ...
local n, bytes = 0, 0
for line in io.lines(name) do
  n = n + 1
  bytes = bytes + #line
end
local f = io.open(name)
local m = 0
while true do
  local l = f:read("*l")
  if not l then break end
  m = m + 1
end
f:close()
print(n, bytes, m)
