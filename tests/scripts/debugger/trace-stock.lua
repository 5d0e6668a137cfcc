-- Stock interpreter side of the hook differential: the same events the
-- debugger module reports, printed the same way, for code of target.lua.
local target = arg[1]
local names = {call = 1, ["return"] = 2, line = 4, ["tail return"] = 16}
-- Functions and tables by type: their addresses differ between the runs.
local function show(value)
  local kind = type(value)
  if kind == "function" or kind == "table" or kind == "userdata" then return kind end
  return tostring(value)
end
local function locals(level)
  local parts = {}
  for i = 1, 50 do
    local name, value = debug.getlocal(level, i)
    if not name then break end
    if name:sub(1, 1) ~= "(" then parts[#parts + 1] = name .. "=" .. show(value) end
  end
  return table.concat(parts, " ")
end
local function hook(event, line)
  -- A tail return has no frame of its own left to describe.
  if event == "tail return" then print(16) return end
  local info = debug.getinfo(2, "Sl")
  if info.source ~= "@" .. target then return end
  local code = names[event]
  if code == 4 then
    print(code, info.currentline, locals(3))
  else
    print(code, info.currentline)
  end
end
local chunk = assert(loadfile(target))
debug.sethook(hook, "crl")
chunk()
debug.sethook()
