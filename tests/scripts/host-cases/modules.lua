-- The built-in modules, and the standard search for everything else.
-- bit is not among the standard libraries: present only once required, then
-- as the global too.
assert(bit == nil, "bit before require")
local bitlib = require "bit"
assert(type(bitlib) == "table" and rawequal(bitlib, bit) and rawequal(package.loaded.bit, bit))
assert(rawequal(require "bit", bitlib), "a second require gives the same table")
assert(bit.band("12", 10) == 8 and bit.lshift(1, 31) == -2147483648 and bit.tohex(255) == "000000ff")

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
