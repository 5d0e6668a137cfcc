-- io and os libraries against stock behaviour: reading generated files
-- around the internal buffer sizes, read formats, seek, error texts,
-- dates in a fixed time zone, processes.
dofile("show.lua")

local base = os.tmpname()
local function clean(v)  -- hide the random temporary name in messages
  if type(v) == "string" then
    return (v:gsub(base:gsub("%p", "%%%0"), "<tmp>"))
  end
  return v
end
local function cshow(label, f, ...)
  local r = {pcall(f, ...)}
  for i = 1, table.maxn(r) do r[i] = clean(r[i]) end
  show(label, function() return unpack(r, 2, table.maxn(r)) end)
end

local function writeFile(name, data)
  local f = assert(io.open(name, "wb"))
  assert(f:write(data))
  assert(f:close())
end

-- Lines around the line-piece and buffer sizes, with and without a final
-- newline, and empty lines, and short lines after very long ones (the line
-- buffer kept between reads is given back once it grew past 64 KiB). (Lines
-- holding NUL bytes are read whole here, unlike stock; that is checked in
-- lumbo.lua.)
local lengths = {0, 1, 2, 79, 80, 81, 82, 159, 160, 161, 8190, 8191, 8192, 8193, 16385,
                 65535, 65536, 65537, 3, 200001, 5, 0, 70000, 4}
local name = base .. "_lines"
for _, final in ipairs({true, false}) do
  local parts = {}
  for i, n in ipairs(lengths) do
    parts[#parts + 1] = string.rep(string.char(97 + i % 26), n)
  end
  parts[#parts + 1] = ""
  local data = table.concat(parts, "\n") .. (final and "\n" or "x")
  writeFile(name, data)
  local out = {}
  for line in io.lines(name) do
    out[#out + 1] = #line .. ":" .. line:sub(1, 3):gsub("%z", "0") .. line:sub(-2)
  end
  print("lines final=" .. tostring(final), table.concat(out, " "))
  local f = io.open(name, "rb")
  out = {}
  while true do
    local l = f:read("*l")
    if not l then break end
    out[#out + 1] = #l
  end
  print("read*l", table.concat(out, ","), reprs(f:read("*l")), reprs(f:read(0)), reprs(f:read("*a")))
  f:close()
end

-- read(n), read(0), *a, *n, seek
writeFile(name, "12abc  -3.5e2 x\n0x1F 7\nlast")
local f = io.open(name, "r")
show("read*n", function() return f:read("*n") end)
show("read3", function() return f:read(3) end)
show("read*n-2", function() return f:read("*n", "*n") end)
show("read*n-fail", function() return f:read("*n") end)
show("read-multi", function() return f:read(1, "*l", "*n", "*n") end)
show("read0", function() return f:read(0) end)
show("read*a", function() return f:read("*a") end)
show("read0-eof", function() return f:read(0) end)
show("read*a-eof", function() return f:read("*a") end)
show("read5-eof", function() return f:read(5) end)
show("read*l-eof", function() return f:read("*l") end)
show("seek-set", function() return f:seek("set", 2) end)
show("after-seek", function() return f:read(3) end)
show("seek-cur", function() return f:seek() end)
show("seek-cur-back", function() return f:seek("cur", -2), f:read(2) end)
show("seek-end", function() return f:seek("end") end)
show("seek-end-back", function() return f:seek("end", -4), f:read("*a") end)
show("seek-neg", function() return f:seek("set", -1) end)
show("seek-badwhence", function() return f:seek("middle") end)
show("read-badformat", function() return f:read("*x") end)
show("read-badoption", function() return f:read("x") end)
show("read-badtype", function() return f:read({}) end)
show("read-huge", function() f:seek("set") return #f:read(1e6) end)
f:close()
show("closed-read", function() return f:read() end)
show("closed-lines", function() return f:lines() end)
show("closed-tostring", tostring, f)
show("type", function() return io.type(f), io.type(io.stdout), io.type(42), io.type({}) end)
show("tostring-open", function() return tostring(io.stdout):match("^file %(") ~= nil end)

-- lines iterators
f = io.open(name)
local it = f:lines()
show("lines-iter", function() return it(), it() end)
f:close()
show("lines-closed-file", it)
local n = 0
for l in io.lines(name) do n = n + 1 end
print("io.lines count", n)
cshow("io.lines-missing", io.lines, base .. "_missing")

-- write results and number formatting
f = io.open(name, "w")
show("write", function() return f:write("a", 1, 2.5, 1e100, -0.0, "\n") end)
show("write-bad", function() return f:write("ok", {}) end)
f:close()
show("written", function() local g = io.open(name) local s = g:read("*a") g:close() return s end)

-- default input/output
show("io.read-default", function()
  io.input(name)
  return io.read("*l"), io.read(2)
end)
io.input():close()
show("io.read-closed", function() return io.read() end)
show("io.lines-closed-default", function() return io.lines() end)
io.input(io.stdin)
cshow("io.input-missing", io.input, base .. "_missing")
show("io.input-bad", io.input, {})
local out2 = base .. "_out"
show("io.output-file", function()
  local old = io.output()
  io.output(out2)
  io.write("x", 1, "\n")
  io.output():close()
  local r = {pcall(io.write, "y")}
  io.output(old)
  return unpack(r)
end)
show("io.close-stdout", io.close, io.stdout)
show("stdout-still-open", function() return io.type(io.stdout) end)
show("io.close-noarg-after", function() return io.stdout:write("") end)

-- open failures and modes
cshow("open-missing", io.open, base .. "_missing")
cshow("open-missing-w", io.open, base .. "_nodir/x", "w")
show("open-badtype", io.open, {})
show("tmpfile", function()
  local t = io.tmpfile()
  t:write("temp data")
  t:seek("set")
  local s = t:read("*a")
  t:close()
  return s, io.type(t)
end)
show("setvbuf", function()
  local g = io.open(name, "w")
  local a, b, c = g:setvbuf("no"), g:setvbuf("full", 1024), g:setvbuf("line")
  g:close()
  return a, b, c
end)
show("setvbuf-bad", function() return io.stdout:setvbuf("sometimes") end)
show("flush", function() return io.stdout:flush(), io.flush() end)

-- processes
show("popen-read", function()
  local p = io.popen("echo hello; echo world")
  local a, b = p:read("*l"), p:read("*l")
  return a, b, p:read("*l"), p:close()
end)
show("popen-write", function()
  local p = io.popen("cat > " .. name, "w")
  p:write("piped\n")
  p:close()
  local g = io.open(name)
  local s = g:read("*a")
  g:close()
  return s
end)
show("execute-status", os.execute, "exit 3")
show("execute-ok", os.execute, "true")
show("execute-shell", function() return os.execute() ~= 0 end)

-- os
cshow("remove-missing", os.remove, base .. "_missing")
cshow("rename-missing", os.rename, base .. "_missing", base .. "_other")
show("rename-ok", function()
  local r = os.rename(name, out2)
  local g = io.open(out2)
  local ok = g ~= nil
  if g then g:close() end
  return r, ok
end)
show("remove-ok", os.remove, out2)
show("getenv-unset", os.getenv, "LUMBO_SURELY_UNSET_VARIABLE")
show("getenv-tz", os.getenv, "TZ")
show("getenv-bad", os.getenv)
show("tmpname", function()
  local t = os.tmpname()
  local g = io.open(t)
  local exists = g ~= nil
  if g then g:close() end
  os.remove(t)
  return t:sub(1, 9), exists
end)
show("clock", function() return type(os.clock()), os.clock() >= 0 end)
show("setlocale-query", os.setlocale)
show("setlocale-C", os.setlocale, "C", "numeric")
show("setlocale-bad", os.setlocale, "C", "everything")
show("setlocale-unknown", os.setlocale, "xx_YY.nonexistent")

local function sortedDate(fmt, t)
  local d = os.date(fmt, t)
  local keys = {}
  for k, v in pairs(d) do keys[#keys + 1] = k .. "=" .. tostring(v) end
  table.sort(keys)
  return table.concat(keys, " ")
end
for _, t in ipairs({0, 86399, 951782400, 1234567890, 2147483647, 1e10}) do
  print("date", t, os.date("!%Y-%m-%d %H:%M:%S %a %b %j %p %w %y", t),
        os.date("%c", t), sortedDate("*t", t), sortedDate("!*t", t))
end
show("date-percent-end", os.date, "!%H%", 3600)
show("date-unknown-conv", os.date, "!%Q|%E|%%", 0)
show("date-literal", os.date, "!at [%H] o'clock", 7200)
show("date-fraction", os.date, "!%S", 59.9)
show("date-default-type", function() return type(os.date()) end)
show("date-bad", os.date, "%Y", "x")
show("time-table", os.time, {year = 2000, month = 1, day = 1})
show("time-table-full", os.time, {year = 2009, month = 2, day = 13, hour = 23, min = 31, sec = 30})
show("time-strings", os.time, {year = "2000", month = "6", day = "15"})
show("time-overflow-fields", os.time, {year = 2000, month = 14, day = 40, hour = 25})
show("time-noday", os.time, {year = 2000, month = 1})
show("time-badfield", os.time, {year = 2000, month = 1, day = "x"})
show("time-bad", os.time, 5)
show("time-now", function() return type(os.time()) end)
show("difftime", os.difftime, 100, 40)
show("difftime1", os.difftime, 100)
show("difftime-frac", os.difftime, 100.9, 40.2)

os.remove(name)
os.remove(base)
