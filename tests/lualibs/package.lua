-- Package library against stock behaviour with explicit search paths:
-- searcher order, failure messages, loaders, module().
dofile("show.lua")

local base = os.tmpname()
local function clean(v)
  if type(v) == "string" then return (v:gsub(base:gsub("%p", "%%%0"), "<tmp>")) end
  return v
end
local function cshow(label, f, ...)
  local r = {pcall(f, ...)}
  for i = 1, table.maxn(r) do r[i] = clean(r[i]) end
  show(label, function() return unpack(r, 2, table.maxn(r)) end)
end
local function writeFile(name, data)
  local f = assert(io.open(name, "w"))
  f:write(data)
  f:close()
end

os.execute("mkdir -p " .. base .. "_d/pkg")
package.path = base .. "_?.lua;" .. base .. "_d/?.lua;;" .. base .. "_d/?/init.lua"
package.cpath = base .. "_?.so;" .. base .. "_d/?.so"

writeFile(base .. "_plain.lua", "loaded_plain = (loaded_plain or 0) + 1\nreturn {name = ..., n = loaded_plain}")
writeFile(base .. "_nothing.lua", "nothing_ran = (nothing_ran or 0) + 1")
writeFile(base .. "_d/pkg/sub.lua", "return 'sub:' .. ...")
writeFile(base .. "_d/pkg/init.lua", "return 'pkg init'")
writeFile(base .. "_broken.lua", "this is not lua")
writeFile(base .. "_raises.lua", "error('raised while loading')")
writeFile(base .. "_loop.lua", "return require('loop')")
writeFile(base .. "_sets.lua", "package.loaded[...] = 'set by module' return nil")
writeFile(base .. "_fake.so", "not a shared object")
writeFile(base .. "_mod.lua", [[
module(..., package.seeall)
function hello() return "hello from " .. _NAME end
value = print ~= nil
]])
writeFile(base .. "_d/deep.lua", [[
module("a.b.c")
x = 1
]])

cshow("plain", function() local m = require("plain") return m.name, m.n end)
cshow("plain-again", function() local m = require("plain") return m.n, loaded_plain end)
cshow("nothing", function() return require("nothing"), require("nothing"), nothing_ran end)
cshow("dotted", require, "pkg.sub")
cshow("init", require, "pkg")
cshow("missing", require, "no.such.module")
cshow("broken", require, "broken")
cshow("raises", require, "raises")
cshow("raises-again", require, "raises")
cshow("loop", require, "loop")
cshow("sets", require, "sets")
cshow("fake-so", require, "fake")
cshow("allinone", require, "fake.sub")
cshow("badname", require)

package.preload.pre = function(name) return "preloaded " .. name end
cshow("preload", require, "pre")
package.preload.plain2 = nil
cshow("preload-first", function()
  package.preload.plain = function() return "shadow" end
  package.loaded.plain = nil
  return require("plain")
end)

-- The searchers read package fields at each use.
cshow("path-not-string", function() package.path = 1 return require("x1") end)
package.path = base .. "_?.lua"
cshow("cpath-not-string", function() local old = package.cpath package.cpath = nil local r = {pcall(require, "x2")} package.cpath = old return unpack(r) end)
cshow("preload-not-table", function() local old = package.preload package.preload = 1 local r = {pcall(require, "x3")} package.preload = old return unpack(r) end)
cshow("loaders-not-table", function() local old = package.loaders package.loaders = 1 local r = {pcall(require, "x4")} package.loaders = old return unpack(r) end)
cshow("custom-loader", function()
  table.insert(package.loaders, 2, function(name)
    if name == "virtual" then return function() return "virtual module" end end
    return "\n\tcustom loader had nothing"
  end)
  local a = require("virtual")
  local ok, err = pcall(require, "nowhere")
  table.remove(package.loaders, 2)
  return a, err
end)
cshow("loader-returns-other", function()
  table.insert(package.loaders, 1, function() return 42 end)
  local ok, err = pcall(require, "nowhere2")
  table.remove(package.loaders, 1)
  return err
end)

-- module()
cshow("module", function()
  local m = require("mod")
  return m.hello(), m._NAME, m._PACKAGE, m._M == m, m.value, mod == m
end)
package.path = base .. "_d/?.lua"
cshow("module-dotted", function()
  require("deep")
  return a.b.c.x, a.b.c._NAME, a.b.c._PACKAGE, package.loaded["a.b.c"] == a.b.c
end)
cshow("module-conflict", function() conflict = 1 return module("conflict.x") end)
cshow("module-from-c", pcall, module, "fromc")
cshow("seeall", function()
  local t = {}
  package.seeall(t)
  return t.print == print, getmetatable(t).__index == _G
end)
cshow("seeall-bad", package.seeall, 1)

-- loadlib
cshow("loadlib-missing", package.loadlib, base .. "_none.so", "f")
cshow("loadlib-fake", package.loadlib, base .. "_fake.so", "f")
cshow("loadlib-nofunc", package.loadlib, "libm.so.6", "luaopen_nothing")
cshow("loadlib-func", function() local f = package.loadlib("libm.so.6", "cos") return type(f) end)

show("config", function() return package.config end)
show("loaded", function() return package.loaded.string == string, package.loaded._G == _G, type(package.preload) end)
show("loaders", function() return #package.loaders end)

os.execute("rm -rf " .. base .. "_*")
os.remove(base)
