-- The debugger module's side: the target runs in a second state under
-- MASKCALL, MASKRET and MASKLINE; each event prints its code and line, line
-- events also the locals read through getlocal and get.
require "ldebug"
local target = arg[1]
local S = Debug.LuaState.new()
-- Functions and tables by type: their addresses differ between the runs.
local function show(value)
  local kind = type(value)
  if kind == "userdata" then kind = value:type() end  -- a DataRef
  if kind == "function" or kind == "table" or kind == "userdata" then return kind end
  return tostring(value)
end
local function locals()
  local parts = {}
  for i = 1, 50 do
    local name = S:getlocal(i)
    if not name then break end
    local value = S:get(-1)
    S:pop(1)
    if name:sub(1, 1) ~= "(" then parts[#parts + 1] = name .. "=" .. show(value) end
  end
  return table.concat(parts, " ")
end
S:setHook(function(line, source, event)
  if event == 16 then print(16) return end
  if source ~= "@" .. target then return end
  if event == Debug.MASKLINE then
    print(event, line, locals())
  else
    print(event, line)
  end
end)
S:setMask(Debug.MASKCALL + Debug.MASKRET + Debug.MASKLINE, 0)
local failure = S:run(target)
S:setMask(0, 0)
if failure then print("error", failure) end
