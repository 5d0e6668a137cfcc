-- Numbers turned into strings by tostring, concatenation, print and the
-- string functions: whole numbers near the 14-digit limit of "%.14g", signed
-- zeros, fractions, huge and special values.
local values = {
  0, -0, 1, -1, 7, 10, -10, 123, 2^31, -2^31, 2^32, 4294967295,
  99999999999999, -99999999999999, 100000000000000, -100000000000000,
  99999999999999.5, 12345678901234, 123456789012345, 2^53, -2^53, 2^63, 1e15, 1e100,
  0.5, -0.5, 0.1, 1 / 3, -2.5, 1e-300, 5e-324, 1 / 0, -1 / 0,
}
for i, v in ipairs(values) do
  print(i, v, tostring(v), v .. "", "" .. v .. "|", string.rep(v, 2, ","), #tostring(v))
end
local t = {}
for i = -1005, 1005, 67 do t[#t + 1] = i end
print(table.concat(t, " "))
local zero = 0
local negzero = zero * -1
print(negzero .. "", tostring(negzero), -zero .. "", 1 / negzero)
print(string.format("%s %s", 2^40, -2^40), ("x"):rep(3) .. 42)
