-- The scanner tables on a machine without their libraries (the SANE library
-- hidden by a preloaded shim, no TWAIN manager installed): every function
-- answers with its failure value and nothing crashes.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")

T.eq(table.concat({SANE.init()}, ","), "1,0", "SANE.init: unsupported, no version")
T.eq(table.concat({SANE.init()}, ","), "1,0", "SANE.init again")
local status, devices = SANE.getDevices(true)
T.eq(status, 1, "getDevices: unsupported")
T.eq(#devices, 0, "no devices")
T.eq(SANE.strStatus(0), "", "strStatus without the library")
T.eq(select("#", SANE.open("test:0")), 1, "open gives only the status")
T.eq(SANE.open("test:0"), 1, "open: unsupported")

T.finish()
