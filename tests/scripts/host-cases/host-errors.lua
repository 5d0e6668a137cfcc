-- Argument errors and the failure results of the host functions.
local function errorOf(f, ...)
  local ok, message = pcall(f, ...)
  assert(not ok, "expected an error")
  return message
end
local function endsWith(text, tail)
  return text:sub(-#tail) == tail
end

local m = errorOf(function() Lumbo.exit({}) end)
assert(endsWith(m, "cannot convert argument #1 from table to int (current stackframe: 'exit' )"), m)
assert(m:find("host-errors.lua:", 1, true), "prefixed with the script position: " .. m)

m = errorOf(function() Lumbo.execute("a", "b", 3) end)
assert(m:find("cannot convert argument #3 from number to bool (current stackframe: 'execute' )",
              1, true), m)
m = errorOf(function() Lumbo.execute(nil, {}) end)
assert(m:find("argument #2 from table to std::string", 1, true)
    or m:find("argument #2 from table to const char*", 1, true), m)
assert(Lumbo.execute("a", "b") == 1)
assert(Lumbo.execute("a", "b", true) == 1)
assert(Lumbo.execute("a", "b", nil) == 1)

m = errorOf(function() Lumbo.dir("/no/such/directory") end)
assert(m:find("cannot open /no/such/directory: ", 1, true), m)

local it = Lumbo.dir("/")
while it() do end
m = errorOf(it)
assert(m:find("closed directory", 1, true), m)

m = errorOf(function() Lumbo.mkdir({}) end)
assert(m:find("argument #1 from table to", 1, true), m)
m = errorOf(function() Lumbo.stat() end)
assert(m:find("argument #1 from no value to", 1, true), m)
m = errorOf(function() Lumbo.runLoop("soon") end)
assert(m:find("argument #1 from string to double (current stackframe: 'runLoop' )", 1, true), m)
m = errorOf(function() Lumbo.setenv("x") end)
assert(m:find("argument #2 from no value to", 1, true), m)
print("ok")
