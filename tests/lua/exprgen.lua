-- Writes a Lua script of random condition cases to standard output, for a
-- differential run against the stock interpreter (exprdiff.sh).
-- Usage: lua5.1 exprgen.lua SEED COUNT
--
-- Each case builds a closure with upvalues, a table, locals and callable
-- helpers, and evaluates one random expression over "and", "or", "not",
-- comparisons, constants and those variables inside one statement form (if,
-- while, repeat, assignments, returns). The case prints what the statement
-- produced, or the error it raised. Constants sit beside jumps from enclosing
-- "and"/"or" often, since that is where the code generator takes shortcuts.
-- The generator uses only integer arithmetic below 2^53 and no library random
-- source, so a seed gives the same script under any interpreter.

local seed = tonumber(arg[1]) or 1
local count = tonumber(arg[2]) or 1000

-- Park-Miller minimal standard generator: exact in doubles.
local state = seed % 2147483646 + 1
local function rand(n)
  state = state * 16807 % 2147483647
  return state % n + 1
end
local function pick(list)
  return list[rand(#list)]
end

local constants = {"nil", "false", "true", "0", "1", "-2", "3.5", "'a'", "'b'", "''"}
local booleans = {"nil", "false", "true"}
local variables = {"l1", "l2", "l3", "u1", "u2", "t.x", "t.y", "t[l1 or 1]", "t.f"}
-- Order comparisons of mixed types raise errors, which end a case early.
local comparisons = {"==", "~=", "==", "~=", "<", "<=", ">", ">="}

local expr

local function atom(depth)
  local r = rand(10)
  if r <= 3 then
    return pick(rand(2) == 1 and booleans or constants)
  elseif r <= 7 then
    return pick(variables)
  elseif r == 8 then
    return "id(" .. expr(depth + 1) .. ")"
  elseif r == 9 then
    return "two(" .. expr(depth + 1) .. ")"
  end
  return "(" .. expr(depth + 1) .. ")"
end

function expr(depth)
  if depth >= 4 then
    return atom(depth)
  end
  local r = rand(12)
  if r <= 3 then
    return atom(depth)
  elseif r <= 6 then
    return "(" .. expr(depth + 1) .. " and " .. expr(depth + 1) .. ")"
  elseif r <= 9 then
    return "(" .. expr(depth + 1) .. " or " .. expr(depth + 1) .. ")"
  elseif r == 10 then
    return "not " .. atom(depth + 1)
  elseif r == 11 then
    return "(" .. expr(depth + 1) .. " " .. pick(comparisons) .. " " .. expr(depth + 1) .. ")"
  end
  -- Unparenthesised chains, so precedence decides the grouping.
  local parts = {}
  for i = 1, rand(3) + 1 do
    parts[i] = rand(3) == 1 and pick(booleans) or atom(depth + 1)
  end
  local text = parts[1]
  for i = 2, #parts do
    text = text .. (rand(2) == 1 and " and " or " or ") .. parts[i]
  end
  return text
end

local statements = {
  function(e) return "return " .. e end,
  function(e) return "local r = " .. e .. "\n  return r" end,
  function(e) return "l2 = " .. e .. "\n  return l2" end,
  function(e) return "u1 = " .. e .. "\n  return u1" end,
  function(e) return "t.z = " .. e .. "\n  return t.z" end,
  function(e) return "local r, s = " .. e .. ", " .. expr(1) .. "\n  return r, s" end,
  function(e) return "return not (" .. e .. ")" end,
  function(e) return "return id(" .. e .. "), " .. expr(2) end,
  function(e) return "if " .. e .. " then return 1 end\n  return 2" end,
  function(e)
    return "if " .. e .. " then return 1 elseif " .. expr(1) .. " then return 2 else return 3 end"
  end,
  function(e)
    return "local n = 0\n  while " .. e .. " do\n    n = n + 1\n    l1 = " .. expr(2) ..
        "\n    if n >= 3 then break end\n  end\n  return n, l1"
  end,
  function(e)
    return "local n = 0\n  repeat\n    n = n + 1\n    l3 = " .. expr(2) .. "\n  until " .. e ..
        " or n >= 3\n  return n, l3"
  end,
  function(e) return "local r = " .. e .. " and 'T' or 'F'\n  return r" end,
}

io.write([[
local function show(...)
  local out = {}
  for i = 1, select("#", ...) do
    local v = select(i, ...)
    local kind = type(v)
    if kind == "table" or kind == "function" then
      out[i] = kind
    else
      out[i] = tostring(v)
    end
  end
  return table.concat(out, " ")
end
local function id(v) return v end
local function two(v) return v, "second" end
]])

-- Cases go into groups of functions, since one function holds at most 32767
-- local-variable records.
local group_size = 1000
for case = 1, count do
  if case % group_size == 1 then
    io.write("do local function group()\n")
  end
  local u1, u2 = pick(constants), pick(constants)
  local tx, ty = pick(constants), pick(constants)
  local statement = pick(statements)(expr(0))
  io.write(string.format([[
do
  local u1, u2 = %s, %s
  local t = {x = %s, y = %s, f = id}
  t[1] = %s
  local function case(l1, l2, l3)
  %s
  end
  print(%d, show(pcall(case, %s, %s, %s)))
end
]], u1, u2, tx, ty, pick(constants), statement, case, pick(constants), pick(constants),
      pick(constants)))
  if case % group_size == 0 or case == count then
    io.write("end group() end\n")
  end
end
