-- The built-in modules, and the standard search for everything else.
local lpeg = require "lpeg"
assert(type(lpeg.match) == "function")
local digits = lpeg.C(lpeg.R("09") ^ 1)
assert(lpeg.match(digits, "2024ab") == "2024")

local re = require "re"
assert(re.find("the number 42", "[0-9]+") == 12)

local socket = require "socket"
assert(type(socket.gettime()) == "number")
assert(package.loaded["socket.core"], "socket.core through the built-in searcher")

-- Errors raised inside the modules' own code reach the script.
assert(not pcall(lpeg.match), "lpeg argument error")
local ok, message = pcall(lpeg.P, {})
assert(not ok, "lpeg grammar error")
local tcp = socket.tcp()
assert(not pcall(tcp.settimeout, tcp, "soon"), "socket argument error")
tcp:close()

ok, message = pcall(require, "lumbo_no_such_module")
assert(not ok and message:find("lumbo_no_such_module", 1, true), tostring(message))
assert(message:find(".lua", 1, true), "the standard searchers were asked: " .. message)
print("ok")
