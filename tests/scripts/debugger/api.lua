-- The debugger module's calls, their edge cases and hostile use. Prints PASS.
require "ldebug"
local failures = 0
local function check(ok, what)
  if not ok then failures = failures + 1; print("FAIL: " .. what) end
end
local dir = arg[1]
local function file(name, text)
  local path = dir .. "/" .. name
  local f = assert(io.open(path, "w")); f:write(text); f:close()
  return path
end

check(Debug.MASKCALL == 1 and Debug.MASKRET == 2 and Debug.MASKLINE == 4 and
      Debug.MASKCOUNT == 8 and Debug.GLOBALSINDEX == -10002, "constants")

local S = Debug.LuaState.new()
-- run: nothing for a good file, the message for a bad one.
check(S:run(file("good.lua", "x = 42 s = 'text' t = {1, 2, {3}} f = function() end")) == nil,
      "good run")
local msg = S:run(file("bad.lua", "x = = 1"))
check(type(msg) == "string" and msg:find("unexpected symbol"), "syntax error message")
S:pop(1)
msg = S:run(file("err.lua", "error('raised')"))
check(msg and msg:find("raised"), "runtime error message")
S:pop(1)

-- Values across the states.
local G = S:get(Debug.GLOBALSINDEX)
check(G:type() == "table" and G:id() ~= 0, "globals as a DataRef")
G:push(); S:push("x"); S:rawget(-2)
check(S:get(-1) == 42, "rawget of a global")
S:pop(2)
G:push(); S:push("t"); S:rawget(-2)
local T = Debug.DataRef.new(S); T:set()
check(T:type() == "table", "DataRef:set")
S:pop(2)
-- Walk t with next: keys 1, 2, 3, the third a nested table.
T:push(); S:push(nil)
local seen = {}
while S:next(-2) == 1 do
  seen[#seen + 1] = tostring(S:get(-2)) .. ":" .. (type(S:get(-1)) == "userdata" and
                                                  S:get(-1):type() or tostring(S:get(-1)))
  S:pop(1)
end
S:pop(1)
check(table.concat(seen, ",") == "1:1,2:2,3:table", "next walk " .. table.concat(seen, ","))
-- rawset a new global and read it back in the second state.
G:push(); S:push("fromFirst"); S:newtable(); S:rawset(-3); S:pop(1)
check(S:run(file("check.lua", "assert(type(fromFirst) == 'table')")) == nil, "rawset")
local empty = Debug.DataRef.new(S)
check(empty:type() == "nil" and empty:id() == 0, "DataRef without a value")

-- Misuse: warnings, no effect, no crash.
check(S:get(500) == nil, "get outside the stack")
check(S:getinfo("nSl") == nil, "getinfo outside a hook")
check(S:getstack(1) == 0, "getstack outside a hook")
S:push(1); S:push(2)
S:pop(3)
check(S:get(1) == nil, "pop past the bottom empties the stack")
S:pop(-5)
S:push(7); check(S:next(1) == 0, "next on a non-table"); S:pop(1)
check(S:next(1) == 0, "next with an empty stack")
S:newtable(); S:push("missing-key"); check(S:next(1) == 0, "next with a key not in the table")
S:pop(10)
S:rawget(99); S:rawset(99)
S:newtable(); S:push(0/0); S:push(1); S:rawset(1); S:pop(10)
S:push({}); S:push(print); S:push(coroutine.create(function() end))
local Other = Debug.LuaState.new()
local foreign = Other:get(Debug.GLOBALSINDEX)
S:push(foreign)
check(S:get(-1) == nil, "a DataRef of another state pushes nil")
S:pop(10)

-- Argument errors are the binding library's.
local ok, err = pcall(S.get, S, "x")
check(not ok and err:find("cannot convert argument #2 from string to int"), "argument error")
ok, err = pcall(S.setHook, S, 5)
check(not ok and err:find("LuaWrapper::LuaFunction"), "setHook argument error")
ok, err = pcall(S.get, G, 1)
check(not ok and err:find("to LuaState"), "wrong object")

-- A hook that raises: reported, the run goes on.
local lines = 0
S:setHook(function(line) lines = lines + 1; error("hook failed") end)
S:setMask(Debug.MASKLINE, 0)
check(S:run(file("three.lua", "local a = 1\nlocal b = 2\nlocal c = 3\n")) == nil, "run under a failing hook")
check(lines == 3, "every line reached the failing hook: " .. lines)

-- Inside the hook: getinfo, getlocal, getstack.
local info
S:setHook(function(line)
  if line == 3 then
    info = S:getinfo("nSl")
    info.local1 = S:getlocal(1); S:pop(1)
    info.stack = S:getstack(0)
  end
end)
S:run(file("info.lua", "local a = 1\nlocal b = 2\nlocal c = 3\n"))
check(info and info.currentline == 3 and info.what == "main" and info.local1 == "a" and
      info.stack == 1, "getinfo inside the hook")

-- No hook function set: the run ends with the argument error of HookCall.
local N = Debug.LuaState.new()
N:setMask(Debug.MASKLINE, 0)
msg = N:run(file("nohook.lua", "local a = 1"))
check(msg and msg:find("HookCall"), "missing hook function: " .. tostring(msg))
N:delete()

-- Deleted inside its own hook: the run ends, nothing is used after it.
local D = Debug.LuaState.new()
local dref = D:get(Debug.GLOBALSINDEX)
local count = 0
D:setHook(function() count = count + 1; D:delete() end)
D:setMask(Debug.MASKLINE, 0)
D:run(file("long.lua", "for i = 1, 100 do local x = i end"))
check(count == 1, "hook kept running after delete: " .. count)
check(dref:type() == "nil", "DataRef of a deleted debugger")
ok = pcall(D.run, D, "x")
check(not ok, "a deleted debugger rejects calls")
collectgarbage()

S:delete(); S:delete(); Other:delete()
collectgarbage()
if failures > 0 then error(failures .. " check(s) failed", 0) end
print("PASS")
