-- Shared printing helper for the library test scripts: prints a label and
-- every result of a protected call in a form that is the same under any
-- conforming interpreter (strings quoted, numbers via %.14g).
local format, tostring, type, select = string.format, tostring, type, select

local function repr(v)
  local t = type(v)
  if t == "string" then return format("%q", v) end
  if t == "number" then return format("%.14g", v) end
  if t == "table" or t == "function" or t == "userdata" or t == "thread" then
    return t
  end
  return tostring(v)
end

local function pack(...) return select("#", ...), {...} end

function show(label, f, ...)
  local n, r = pack(pcall(f, ...))
  local parts = {}
  for i = 2, n do parts[#parts + 1] = repr(r[i]) end
  if r[1] then
    print(label .. ": " .. table.concat(parts, ", "))
  else
    print(label .. ": ERROR " .. tostring(r[2]))
  end
end

function reprs(...)
  local n, r = pack(...)
  local parts = {}
  for i = 1, n do parts[i] = repr(r[i]) end
  return table.concat(parts, ", ")
end
