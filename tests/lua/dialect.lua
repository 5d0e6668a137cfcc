-- Dialect cases of the engine that the stock interpreter does not have:
-- bitwise operators, integer division, "!=", "\x" escapes, 0b/0o numerals
-- and the new metamethod events. Each case is compiled from source text.
local failures = 0
local function fail(what, got, want)
  failures = failures + 1
  print("FAIL " .. what .. ": got " .. tostring(got) .. ", want " .. tostring(want))
end

local function same(a, b)
  if a ~= a then return b ~= b end  -- NaN
  return a == b
end

-- Expression cases: source text and expected value.
local values = {
  {"1 | 2 + 3", 6}, {"1 + 2 | 4", 7}, {"-7 \\ 2", -4}, {"7 \\ 2", 3}, {"7.5 \\ 2", 3},
  {"'7' \\ 2", 3}, {"1 \\ 0", 1 / 0}, {"0 \\ 0", 0 / 0}, {"2 * 3 \\ 4", 1},
  {"5 & 3.9", 1}, {"-1 | 0", 4294967295}, {"4294967295 | 0", 4294967295}, {"2^40 | 0", 0},
  {"(0/0) | 0", 0}, {"2^63 | 0", 0}, {"-(2^63) | 0", 0}, {"(1/0) | 0", 0}, {"5 ^^ 3", 6},
  {"1 << 31", 2147483648}, {"1 << 32", 1}, {"3 << 1 + 1", 7}, {"3 << (1 + 1)", 12}, {"-8 >> 1", -4},
  {"256 >> 4", 16}, {"1 >> 33", 0}, {"-1 >> 28", -1}, {"(~0) >> 4", -1},
  {"4294967295 >> 0", -1}, {"4294967295 >> 4", -1}, {"2147483648 >> 31", -1},
  {"~0", 4294967295}, {"~-1", 0}, {"~5.7", 4294967290}, {"~1 | 2", 4294967294},
  {"- ~0", -4294967295}, {"1 < 1 << 1", true}, {"'a' .. 1 | 2", "a3"}, {"2^3^2", 512}, {"-2^2", -4},
  {"1 != 2", true}, {"1 != 1", false}, {"'a' != 'a'", false}, {"not (1 != 1)", true},
  {"'\\x41'", "A"}, {"'\\x414'", "A4"}, {"'\\x4a\\x4B'", "JK"}, {"'\\65'", "A"},
  {"0b101", 5}, {"0B11", 3}, {"0o17", 15}, {"0O7", 7}, {"0x1F", 31}, {"-0b101", -5}, {"0x1p4", 16},
  {"'0x10' | 1", 17}, {"'0b101' << 1", 10}, {"'10' + 1", 11}, {"'0o10' + 0", 8}, {"' 0b11 ' * 2", 6},
  {"tonumber('0b11')", 3}, {"tonumber('-0b101')", -5}, {"tonumber('+0o17')", 15},
  {"tonumber('0x10')", 16}, {"tonumber(' 0x10 ')", 16}, {"tonumber('12b1')", nil},
  {"tonumber('5b')", nil}, {"tonumber('0b')", nil}, {"tonumber('0b-1')", nil},
  {"tonumber('1.5o7')", nil}, {"tonumber('0b2')", nil}, {"tonumber('0b 1')", nil},
  {"tonumber('0x')", nil}, {"tonumber('0o8')", nil}, {"tonumber('0b1 ')", 1},
}
for _, case in ipairs(values) do
  local f, err = loadstring("return " .. case[1])
  if not f then
    fail(case[1], err, case[2])
  else
    local ok, v = pcall(f)
    if not ok or not same(v, case[2]) then fail(case[1], v, case[2]) end
  end
end

-- Run-time operands (no folding) agree with the folded constants.
local zero, one, big = 0, 1, 4294967295
local runtime = {
  {~zero, 4294967295}, {big >> 0, -1}, {(~zero) >> 4, -1}, {one << 31, 2147483648},
  {-7 \ (one + one), -4}, {zero - 1 | 0, 4294967295},
}
for i, case in ipairs(runtime) do
  if not same(case[1], case[2]) then fail("runtime case " .. i, case[1], case[2]) end
end

-- Error cases: source text and the message without its position prefix.
local errors = {
  {"local t = {} return t | 1", "attempt to perform bitwise operation on local 't' (a table value)"},
  {"return ~nil", "attempt to perform bitwise operation on a nil value"},
  {"return ~true", "attempt to perform bitwise operation on a boolean value"},
  {"return 1 & {}", "attempt to perform bitwise operation on a table value"},
  {"return 'x' << 1", "attempt to perform bitwise operation on a string value"},
  {"local t = setmetatable({}, {__div = function() return 1 end}) return t \\ 2",
   "attempt to perform arithmetic on local 't' (a table value)"},
  {"return {} < {}", "attempt to compare two table values"},
  {"return 1 < '2'", "attempt to compare number with string"},
  {"return 'a' < coroutine.create(function() end)", "attempt to compare string with thread"},
  {"return coroutine.create(function() end) <= 'a'", "attempt to compare thread with string"},
}
for _, case in ipairs(errors) do
  local f = assert(loadstring(case[1]))
  local ok, msg = pcall(f)
  msg = type(msg) == "string" and msg:gsub("^[^:]*:%d+: ", "") or msg
  if ok or msg ~= case[2] then fail(case[1], msg, case[2]) end
end

-- Syntax errors of the dialect's lexer.
local syntax = {
  {"return !a", "unexpected symbol near '!'"},
  {"return 'a\\x4'", "no hex digits given in hex escape sequence near ''a'"},
  {"return '\\xg1'", "no hex digits given in hex escape sequence near '''"},
  {"return 'ab\\256'", "escape sequence too large near ''ab'"},
  {"return 3..2", "malformed number near '3..2'"},
  {"return 0b", "malformed number near '0b'"},
  {"return 12b1", "malformed number near '12b1'"},
  {"x <<= 1", "'=' expected near '<<'"},
}
for _, case in ipairs(syntax) do
  local f, msg = loadstring(case[1], "=dialect")
  msg = msg and msg:gsub("^dialect:%d+: ", "")
  if f or msg ~= case[2] then fail(case[1], msg, case[2]) end
end

-- The seven new metamethod events, with operands in order.
local log = {}
local mt = {}
for _, ev in ipairs({"or", "and", "xor", "shl", "shr", "intdiv"}) do
  mt["__" .. ev] = function(a, b)
    log[#log + 1] = ev .. ":" .. type(a) .. "," .. type(b)
    return ev
  end
end
mt.__not = function(a, b) log[#log + 1] = "not:" .. tostring(rawequal(a, b)) return "not" end
local o = setmetatable({}, mt)
local results = {o | 1, 2 & o, o ^^ o, 1 << o, o >> 3, o \ 2, ~o, "3" | o}
local want = "or and xor shl shr intdiv not or"
if table.concat(results, " ") ~= want then fail("metamethod results", table.concat(results, " "), want) end
local wantlog = "or:table,number and:number,table xor:table,table shl:number,table shr:table,number " ..
                "intdiv:table,number not:true or:string,table"
if table.concat(log, " ") ~= wantlog then fail("metamethod operands", table.concat(log, " "), wantlog) end
local onlysecond = setmetatable({}, {__shl = function(a, b) return "second" end})
if (1 << onlysecond) ~= "second" then fail("second operand's handler", 1 << onlysecond, "second") end

if failures > 0 then
  error(failures .. " dialect case(s) failed")
end
print("dialect: all cases passed")
