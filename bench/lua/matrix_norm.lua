-- Spectral norm of the infinite matrix a(i, j) = 1 / ((i + j)(i + j + 1) / 2
-- + i + 1), cut to n by n, by ten rounds of the power method; array reads
-- and writes with floating-point arithmetic. Argument: n (default 500).
local n = tonumber((...)) or 500

local function entry(i, j)  -- indices from 0
  local ij = i + j
  return 1 / (ij * (ij + 1) * 0.5 + i + 1)
end

local function times(out, v)  -- out = A v
  for i = 1, n do
    local sum = 0
    for j = 1, n do sum = sum + entry(i - 1, j - 1) * v[j] end
    out[i] = sum
  end
end

local function timestransposed(out, v)  -- out = A' v
  for i = 1, n do
    local sum = 0
    for j = 1, n do sum = sum + entry(j - 1, i - 1) * v[j] end
    out[i] = sum
  end
end

local function normalproduct(out, v, tmp)  -- out = A' A v
  times(tmp, v)
  timestransposed(out, tmp)
end

local u, v, tmp = {}, {}, {}
for i = 1, n do u[i] = 1 end
for _ = 1, 10 do
  normalproduct(v, u, tmp)
  normalproduct(u, v, tmp)
end
local vbv, vv = 0, 0
for i = 1, n do
  vbv = vbv + u[i] * v[i]
  vv = vv + v[i] * v[i]
end
print(string.format("%0.9f", math.sqrt(vbv / vv)))
