-- Compile-time limits and stack limits, with their messages.
local function try(src)
  local f, err = loadstring(src, "=limits")
  if f then
    local ok, e = pcall(f)
    print("ran", ok, type(e) == "string" and e or type(e))
  else
    print("load", err)
  end
end
local function rep(s, n) return string.rep(s, n) end
-- nested parentheses at and beyond the parser's nesting limit
for _, depth in ipairs({50, 150, 197, 198, 199, 200, 201, 300}) do
  try("return " .. rep("(", depth) .. "1" .. rep(")", depth))
end
-- nested blocks
for _, depth in ipairs({100, 199, 200, 250}) do
  try(rep("do ", depth) .. rep("end ", depth))
end
-- nested functions
try(rep("function f() ", 100) .. rep("end ", 100))
-- locals
local function locals(n)
  local names = {}
  for i = 1, n do names[i] = "v" .. i end
  return "local " .. table.concat(names, ", ") .. " = 1"
end
try(locals(199))
try(locals(200))
try(locals(201))
try("local function f() " .. locals(250) .. " end")
-- upvalues
local function upvals(n)
  local decl, uses = {}, {}
  for i = 1, n do decl[i] = "local u" .. i .. " = " .. i; uses[i] = "u" .. i end
  return table.concat(decl, "\n") .. "\nreturn function() return " .. table.concat(uses, " + ") .. " end"
end
try("do " .. upvals(60) .. " end")
-- more than 60 upvalues in a nested function
try("local function outer()\n" .. upvals(61) .. "\nend")
-- many variables in one assignment
local function assign(n)
  local names = {}
  for i = 1, n do names[i] = "a" .. i end
  return table.concat(names, ", ") .. " = 1"
end
try(assign(100))
try(assign(250))
-- expression complexity: registers
try("return " .. rep("{", 100) .. rep("}", 100))
try("local t = {" .. rep("1, ", 300) .. "}")
try("return f(" .. rep("1, ", 260) .. "1)")
-- stack overflow of script recursion
local depth = 0
local function deep() depth = depth + 1; return 1 + deep() end
print(pcall(deep))
-- C stack overflow through metamethods
local t = setmetatable({}, {})
getmetatable(t).__index = function(tt, k) return tt[k] end
print(pcall(function() return t.x end))
-- C stack overflow through nested protected calls
local function nest() return pcall(nest) end
print(select("#", nest()))
-- error handler that fails
print(xpcall(function() error("a") end, function(m) error("b") end))
-- deep coroutine nesting
local function cor(n)
  if n == 0 then return "bottom" end
  return coroutine.wrap(function() return cor(n - 1) end)()
end
print(pcall(cor, 150))
print(pcall(cor, 250))
