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

-- No data source manager on this machine: nothing before or after init
-- reaches one.
T.eq(TWAIN.getRC(), -1, "getRC before init")
T.eq(TWAIN.close(), false, "close before init")
T.eq(TWAIN.xferImageNative(), nil, "no image before init")
TWAIN.init()
TWAIN.init()
T.eq(TWAIN.selectSource(0), false, "no source to select")
T.eq(TWAIN.getRC(), 1, "getRC: failure")
T.eq(TWAIN.open(), false, "no source to open")
T.eq(TWAIN.getCapability(0x1118), false, "no capability")
T.eq(TWAIN.setCapability(0x1118, 1), false, "no capability to set")
T.eq(TWAIN.setImageLayout({Left = 1}), false, "no layout")
T.eq(TWAIN.xferImageNative(), nil, "no image")
T.eq(TWAIN.pendingXfers(), 0, "no pending transfers")
T.eq(TWAIN.close(), true, "close once the object exists")

T.finish()
