-- Order of numbers: NaN, infinities and signed zeros, with operands in
-- registers, as constants and swapped (> and >= swap the operands).
local nan, inf, nzero = 0/0, 1/0, -0.0
local values = {nan, inf, -inf, nzero, 0, 1, -1, 0.5, 2^53, 2^53 + 1}
local out = {}
for _, a in ipairs(values) do
  for _, b in ipairs(values) do
    out[#out + 1] = (a < b and "<" or "") .. (a <= b and "=" or "") .. (a > b and ">" or "") .. (a >= b and "g" or "") .. "|"
  end
  print(a, table.concat(out))
  out = {}
end
local function constants(x)
  return x < 2, x <= 2, x > 2, x >= 2, 2 < x, 2 <= x, -1 < x, x <= -0.5, x < 1/0
end
for _, x in ipairs(values) do print(x, constants(x)) end
-- not (a < b) is not a >= b when NaN is involved
print(not (nan < 1), nan >= 1, not (nan <= nan), nan > nan)
local n = 0
for i = 1, 10 do if i <= 5 then n = n + 1 elseif i < 8 then n = n + 10 end end
print(n)
