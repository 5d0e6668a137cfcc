-- Lumbo.uname, getenv and setenv against uname(1) and env.
-- arguments: uname -s, uname -r, HOME as env shows it
local system, release = Lumbo.uname()
assert(system == arg[1], tostring(system) .. " vs " .. arg[1])
assert(release == arg[2], tostring(release) .. " vs " .. arg[2])
assert(Lumbo.getenv("HOME") == arg[3])
assert(Lumbo.getenv("LUMBO_TEST_VALUE") == "from the shell")
assert(select("#", Lumbo.getenv("LUMBO_NOT_SET_ANYWHERE")) == 0, "unset: no result")
Lumbo.setenv("LUMBO_TEST_VALUE", "replaced")
assert(Lumbo.getenv("LUMBO_TEST_VALUE") == "replaced")
assert(os.getenv("LUMBO_TEST_VALUE") == "replaced", "the process environment changed")
Lumbo.setenv("LUMBO_NEW", "")
assert(Lumbo.getenv("LUMBO_NEW") == "")
Lumbo.setenv("BAD=NAME", "x")  -- refused by the system, ignored
assert(Lumbo.getenv("BAD") == nil)
local t = Lumbo.gettime()
assert(type(t) == "number")
assert(math.abs(t - os.time()) < 5, "gettime is wall-clock time")
print("ok")
