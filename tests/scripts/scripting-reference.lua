-- docs/scripting.md against what the executable registers: every function,
-- method and constant that a script can reach through the tables Lumbo,
-- Crypto, ArithmeticDecoder, SANE and TWAIN, through the built-in modules
-- (bit, lpeg, socket.core, ldebug) and through the class metatables in the
-- registry must be named in the document, and every name the document gives
-- for one of those tables or classes must exist. Every Lua example in the
-- document must compile.
--
-- The document is found beside the sources, or at the path in the
-- environment variable SCRIPTING_DOC.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")

local docPath = os.getenv("SCRIPTING_DOC") or T.here .. "/../../docs/scripting.md"
local doc = T.readFile(docPath)
if not doc then error("cannot read " .. docPath, 0) end

-- The built-in modules; "ldebug" publishes the global table Debug.
local modules = {
  bit = require("bit"),
  lpeg = require("lpeg"),
  socket = require("socket.core"),
}
require("ldebug")

-- Root tables and the prefix the document writes for them.
local roots = {
  {"Lumbo", Lumbo}, {"Crypto", Crypto}, {"ArithmeticDecoder", ArithmeticDecoder},
  {"SANE", SANE}, {"TWAIN", TWAIN}, {"Debug", Debug},
  {"bit", modules.bit}, {"lpeg", modules.lpeg}, {"socket", modules.socket},
}

local registered = {}  -- documented form -> true
local names = {}       -- in discovery order, for the report
local prefixes = {}    -- "Lumbo.Image", "Image", "tcp", ...: the document's qualifiers
local methodTables = {}  -- method tables already walked

local function add(name)
  if not registered[name] then
    registered[name] = true
    names[#names + 1] = name
  end
end

-- The methods of a class, written "<Class>:<method>" (metamethods, names
-- beginning with "__", are the collector's and the operators').
local function addMethods(class, methods)
  if methodTables[methods] then return end
  methodTables[methods] = true
  prefixes[class] = true
  for key, value in pairs(methods) do
    if type(key) == "string" and type(value) == "function" and key:sub(1, 2) ~= "__" then
      add(class .. ":" .. key)
    end
  end
end

-- Functions and constants of a table, written "<path>.<name>"; nested
-- tables are walked, class tables give their methods too.
local seen = {}
local function walk(path, t)
  if seen[t] then return end
  seen[t] = true
  prefixes[path] = true
  for key, value in pairs(t) do
    if type(key) == "string" and key:sub(1, 2) ~= "__" then
      local name = path .. "." .. key
      if type(value) == "table" then
        add(name)
        walk(name, value)
      elseif type(value) ~= "userdata" then
        add(name)
      end
    end
  end
  local methods = rawget(t, "__index")
  if type(methods) == "table" and methods ~= t then
    addMethods(path:match("([^.]+)$"), methods)
  end
end

for _, root in ipairs(roots) do
  T.check(type(root[2]) == "table", root[1] .. " is a table")
  if type(root[2]) == "table" then walk(root[1], root[2]) end
end

-- Classes known only to the registry (the socket objects): "tcp{client}"
-- is documented as "tcp". The standard library's file objects belong to the
-- language's own manual.
for key, value in pairs(debug.getregistry()) do
  if type(key) == "string" and type(value) == "table" and key ~= "FILE*" then
    local methods = rawget(value, "__index")
    if type(methods) == "table" and not seen[methods] then
      addMethods(key:match("^[^{]+"), methods)
    end
  end
end

T.check(#names > 300, "found " .. #names .. " registered names")

-- The document names an entry as `name(...)` or `name`, or in a heading
-- as name(...).
local function documented(name)
  local plain = name:gsub("%p", "%%%0")
  return doc:find("`" .. plain .. "[(`]") ~= nil or doc:find("\n#+ [^\n]-" .. plain .. "%(") ~= nil
end

local missing = {}
for _, name in ipairs(names) do
  if not documented(name) then missing[#missing + 1] = name end
end
table.sort(missing)
for _, name in ipairs(missing) do T.fail("not in " .. docPath .. ": " .. name) end

-- Names the document gives for the tables and classes above must exist.
for qualifier, separator, member in doc:gmatch("`([%a_][%w_.]*)([.:])([%a_][%w_]*)[(`]") do
  local name = qualifier .. separator .. member
  if prefixes[qualifier] and not registered[name] and member:sub(1, 2) ~= "__" then
    T.fail("documented but not registered: " .. name)
  end
end

-- Every example compiles.
local examples = 0
for code in doc:gmatch("\n```lua\n(.-)\n```") do
  examples = examples + 1
  local chunk, message = loadstring(code, "example " .. examples)
  T.check(chunk ~= nil, "example " .. examples .. " compiles: " .. tostring(message))
end
T.check(examples > 0, "the document has Lua examples")

T.finish()
