-- Arithmetic, number formatting and string coercion.
local nums = {0, 1, -1, 2.5, -2.5, 7, -7, 3, 1e15, 1e16, 0.1, 1/3, 2^53, -0.0}
for _, a in ipairs(nums) do
  for _, b in ipairs({1, 2, -3, 0.5, 7}) do
    print(a, b, a + b, a - b, a * b, a / b, a % b, a ^ b)
  end
end
print(1/0, -1/0, 0/0 ~= 0/0, -(0/0) ~= -(0/0))
print(5 % -3, -5 % 3, 5.5 % 2, -5.5 % 2, 5 % math.huge, -5 % math.huge)
print(2^0.5, 2^-1, (-8)^(1/3) ~= (-8)^(1/3))
print("10" + 1, "3" * "4", "0x10" + 0, " 5 " - 1, "1e2" / 4, -"2", "2" ^ "3")
print(10 .. "", 1e100, -1e-100, 123456789012345, 1234567890123456, 2^63, -2^63)
print(3 == 3.0, "3" == 3, 0.1 + 0.2 == 0.3, 0.1 + 0.2)
local big = 1
for i = 1, 70 do big = big * 2 end
print(big, big + 1 == big, -big)
print(math.huge, -math.huge, math.pi)
print(tonumber("0x1F"), tonumber("1e2"), tonumber(" 10 "), tonumber("10 x"), tonumber(""), tonumber("  "))
print(tonumber("inf"), tonumber("nan") ~= tonumber("nan"), tonumber(".5"), tonumber("5."), tonumber("0x"))
print(tonumber("1010", 2), tonumber("zz", 36), tonumber("777", 8), tonumber("-ff", 16), tonumber("8", 8))
print(tostring(1e300 * 1e10), tostring(-1e300 * 1e10))
print(#"abc", #"", -(-3))
