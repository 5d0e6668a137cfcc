-- Search paths from the environment (LUA_PATH and LUA_CPATH, set by the test
-- with ";;" for the defaults) and a native module found through them:
-- Debian's mime.core, a shared object that takes the lua_* interface from
-- the program that loads it.
local dir = "/usr/lib/x86_64-linux-gnu/lua/5.1/"
local function expanded(path, first)
  return path:sub(1, #first + 1) == first .. ";" and #path > #first + 1 and not path:find(";;", 1, true)
end
print("LUA_CPATH", os.getenv("LUA_CPATH"), expanded(package.cpath, dir .. "?.so"))
print("LUA_PATH", os.getenv("LUA_PATH"), expanded(package.path, "/usr/share/lua/5.1/?.lua"))

local core = require "mime.core"
print("loaded", package.loaded["mime.core"] == core, type(core.b64))
print("b64", core.b64("Lumbo\0bytes"))
print("unb64", string.format("%q", (core.unb64("THVtYm8AYnl0ZXM="))))
print("qp", core.qp("caf\233 = ok\r\n"))
local mime = require "mime"
print("filter", mime.encode("base64")("a line of text", ""))
print("argument error", pcall(core.b64, {}))

-- Every place tried is listed, in search order (paths without defaults, so
-- both interpreters try the same files).
package.path = "/nonexistent/a/?.lua;/nonexistent/b/?/init.lua"
package.cpath = "/nonexistent/c/?.so"
print(pcall(require, "lumbo.absent"))
