-- This engine's own decisions where stock 5.1 is undefined or unsafe:
-- checked with assertions (run with the bit library present).
local failures = 0
local function check(label, cond, detail)
  if not cond then
    failures = failures + 1
    print("FAIL " .. label .. (detail and (": " .. tostring(detail)) or ""))
  end
end
local function errorOf(f, ...)
  local ok, err = pcall(f, ...)
  return not ok and tostring(err) or nil
end

-- string.format conversions of values outside the integer range go through
-- the interface's integer conversion (most negative integer).
local fmt = string.format
check("%c of 0 is one byte", fmt("%c", 0) == "\0")
check("%5c of 0", fmt("%3c", 0) == "  \0")
for _, v in ipairs({0/0, 1/0, -1/0, 2^63, 2^64, -2^64}) do
  check("%d of " .. tostring(v), fmt("%d", v) == "-9223372036854775808", fmt("%d", v))
end
for _, v in ipairs({0/0, 1/0, -1/0, 2^64, 2^70, -2^63 - 4096}) do
  check("%x of " .. tostring(v), fmt("%x", v) == "8000000000000000", fmt("%x", v))
end
check("%x of 2^63+2048", fmt("%x", 2^63 + 2048) == "8000000000000800")
check("%X of 2^64-2048", fmt("%X", 2^64 - 2048) == "FFFFFFFFFFFFF800")
check("%x of -1", fmt("%x", -1) == "ffffffffffffffff")
check("%u of -2^63", fmt("%u", -2^63) == "9223372036854775808")
check("%c of nan", pcall(fmt, "%c", 0/0))

-- A missing format argument is reported as the conversion's type error.
check("format missing number", errorOf(fmt, "%d") ==
      "bad argument #2 to '?' (number expected, got no value)", errorOf(fmt, "%d"))
check("format missing string", errorOf(fmt, "%s %s", "x") ==
      "bad argument #3 to '?' (string expected, got no value)", errorOf(fmt, "%s %s", "x"))

-- Pattern recursion is bounded: a hostile pattern fails cleanly.
local subject = string.rep("a", 20000)
local err = errorOf(string.find, subject, string.rep("a?", 20000))
check("pattern too complex", err and err:find("pattern too complex", 1, true), err)
err = errorOf(string.gsub, subject, string.rep("a-", 20000) .. "b", "")
check("pattern too complex (gsub)", err and err:find("pattern too complex", 1, true), err)
check("deep legal pattern", string.find(string.rep("a", 3000), string.rep("a?", 3000)) == 1)
check("string.rep too large", (errorOf(string.rep, "xy", 2^31 - 1) or ""):find("too large", 1, true))
check("string.rep max-int count", string.rep("", 2^40) == "")

-- table.sort with an inconsistent comparator stays inside 1..n.
for _, n in ipairs({2, 3, 5, 10, 50, 200}) do
  local arr, outside = {}, false
  for i = 1, n do arr[i] = i end
  arr[0] = "zero"
  local ok, e = pcall(table.sort, arr, function(a, b)
    if type(a) ~= "number" or type(b) ~= "number" then outside = true end
    return true
  end)
  check("sort inconsistent n=" .. n .. " reads only 1..n", not outside)
  check("sort inconsistent n=" .. n .. " leaves t[0]", arr[0] == "zero")
  local seen = {}
  for i = 1, n do seen[arr[i]] = true end
  local perm = true
  for i = 1, n do perm = perm and seen[i] == true end
  check("sort inconsistent n=" .. n .. " permutation", perm and arr[n + 1] == nil)
  check("sort inconsistent n=" .. n .. " result",
        ok or tostring(e):find("invalid order function for sorting", 1, true), e)
end
check("concat message", errorOf(table.concat, {{}}) ==
      "invalid value (table) at index 1 in table for 'concat'", errorOf(table.concat, {{}}))

-- math.random computes wide intervals in 64 bits.
math.randomseed(7)
for _ = 1, 200 do
  local r = math.random(-2^31, 2^31 - 1)
  check("random wide interval", r >= -2^31 and r <= 2^31 - 1 and r == math.floor(r), r)
end
check("random(m,n) truncates", pcall(math.random, 2.9, 2.1))
check("floor(-0.5)", math.floor(-0.5) == -1)
check("ceil(-0.5) is -0", tostring(math.ceil(-0.5)) == "-0")

-- bit.tohex of the most negative width.
check("tohex most negative width", bit.tohex(255, -2^31) == "000000FF", bit.tohex(255, -2^31))
check("tohex 0 width", bit.tohex(255, 0) == "")
check("bit via require", require("bit") == bit)

-- os.date / os.difftime with times no calendar can hold.
check("date of nan", os.date("%Y", 0/0) == nil)
check("date of 2^63", os.date("!%Y", 2^63) == nil)
check("difftime of inf", type(os.difftime(1/0, 0)) == "number")

-- luaL_loadfile: "#" line then source keeps line numbers; "#" line (with a
-- 0x8E byte in it) then a compiled chunk loads.
local name = os.tmpname()
local function writeFile(data)
  local f = assert(io.open(name, "wb"))
  f:write(data)
  f:close()
end
writeFile("#!/usr/bin/lumbo\nlocal x = 1\nerror('line three')\n")
local f, lerr = loadfile(name)
check("hash line source loads", f, lerr)
if f then
  local _, e = pcall(f)
  check("hash line counts as line 1", tostring(e):find(":3: line three", 1, true), e)
end
local dumped = string.dump(function(a) return a * 3 end)
writeFile("#!/usr/bin/lumbo \194\142 binary\n" .. dumped)
f, lerr = loadfile(name)
check("hash line + compiled chunk", f and f(14) == 42, lerr)
writeFile(dumped)
f, lerr = loadfile(name)
check("compiled chunk file", f and f(2) == 6, lerr)
writeFile("#only a hash line")
f, lerr = loadfile(name)
check("file of one hash line", f and select("#", f()) == 0, lerr)
os.remove(name)
f, lerr = loadfile(name)
check("loadfile missing", f == nil and lerr == "cannot open " .. name .. ": No such file or directory", lerr)

-- Lines keep their NUL bytes, in every line reader.
writeFile("a\0b\nwith\0nul\0bytes\n\n" .. string.rep("x\0", 100) .. "\n\0")
local fh = io.open(name, "rb")
check("*l with NUL", fh:read("*l") == "a\0b")
check("*l with NULs", fh:read("*l") == "with\0nul\0bytes")
check("*l empty after NUL line", fh:read("*l") == "")
check("*l long NUL line", fh:read("*l") == string.rep("x\0", 100))
check("*l last NUL byte", fh:read("*l") == "\0")
check("*l at end", fh:read("*l") == nil)
fh:close()
local got = {}
for l in io.lines(name) do got[#got + 1] = #l end
check("io.lines with NULs", table.concat(got, ",") == "3,14,0,200,1", table.concat(got, ","))
os.remove(name)

-- package paths: defaults, or LUA_PATH with ";;" standing for the default.
local defaultPath = "./?.lua;/usr/share/lua/5.1/?.lua;/usr/share/lua/5.1/?/init.lua;" ..
                    "/usr/lib64/lua/5.1/?.lua;/usr/lib64/lua/5.1/?/init.lua"
local defaultCpath = "./?.so;/usr/lib64/lua/5.1/?.so;/usr/lib64/lua/5.1/loadall.so"
local envPath = os.getenv("LUA_PATH")
if envPath then
  local want = envPath:gsub(";;", function() return ";" .. defaultPath .. ";" end)
  check("LUA_PATH ;; expansion", package.path == want, package.path)
else
  check("default path", package.path == defaultPath, package.path)
end
if not os.getenv("LUA_CPATH") then
  check("default cpath", package.cpath == defaultCpath, package.cpath)
end

local total = failures
print((total == 0 and "lumbo: " or "") .. (failures == 0 and "all checks passed" or failures .. " checks failed"))
if failures > 0 then os.exit(1) end
