-- The built-in LPeg and LuaSocket modules, compared with the stock
-- interpreter running Debian's own copies: results, error messages raised
-- from inside the native code, and a line exchanged over the loopback.
local lpeg = require "lpeg"
local re = require "re"
local socket = require "socket"

print("re.find", re.find("the number 423 is odd", "[0-9]+"))
print("re.match", re.match("key = value", "{%w+} %s* '=' %s* {%w+}"))
print("re.gsub", re.gsub("hello world", "%w+", "<%0>"))
local number = lpeg.C(lpeg.R("09") ^ 1) / tonumber
local list = lpeg.Ct(number * ("," * number) ^ 0)
print("lpeg.Ct", table.concat(lpeg.match(list, "3,14,159"), " "))

-- Errors raised by lpeg's own C code, caught with their messages.
print("no rule", pcall(lpeg.P, {}))
print("undefined rule", pcall(lpeg.P, {lpeg.V "missing"}))
print("empty loop", pcall(function() return lpeg.P(true) ^ 0 end))
print("bad argument", pcall(lpeg.match))
print("left recursion", pcall(lpeg.P, {"a", a = lpeg.V "a" * "x"}))
-- An error from a Lua capture function passes back out through lpeg.
print("from a capture", pcall(lpeg.match, lpeg.P "a" / function() error("capture failed", 0) end, "a"))
local ok, err = pcall(lpeg.match, lpeg.P "a" / function() error({code = 7}) end, "a")
print("error object", ok, type(err), err.code)
print("after errors", lpeg.match(lpeg.C(lpeg.P "a" ^ 1), "aaab"))

-- A server and a client on 127.0.0.1 exchange a line each way. Everything
-- runs in this one thread with short timeouts, so it ends by itself.
local server = assert(socket.bind("127.0.0.1", 0))
server:settimeout(5)
local host, port = server:getsockname()
print("bound", host, tonumber(port) > 0)
local client = assert(socket.tcp())
client:settimeout(5)
print("connect", client:connect("127.0.0.1", port))
local peer = assert(server:accept())
peer:settimeout(5)
print("client sends", client:send("hello over loopback\n"))
print("server reads", peer:receive("*l"))
print("server sends", peer:send("reply line\n"))
print("client reads", client:receive("*l"))
peer:close()
print("after close", client:receive("*l"))
client:close()
server:close()
