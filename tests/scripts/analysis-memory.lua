-- Analysing pages over and over holds its memory steady: the large blocks
-- of each call are given back, not left as holes in the heap that later
-- calls cannot reuse (it grew by 6 MB a call). Not in the sanitizer build,
-- whose allocator keeps freed memory in quarantine on purpose.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Image, Codec = Lumbo.Image, Lumbo.Codec

local function residentKB()
  local status = io.open("/proc/self/status"):read("*a")
  return tonumber(status:match("VmRSS:%s*(%d+)"))
end

local page = Image.new()
T.eq(Codec.readImage(T.here .. "/real-pages/typed-faint.jpg", page, "", 0), 1, "read the page")
page:scale(2.7, 2.7)
page:setResolution(300, 300)
for _ = 1, 3 do page:autoRotate() end
local settled = residentKB()
for _ = 1, 12 do page:autoRotate() end
local grown = residentKB() - settled
T.check(grown < 12000, "12 more analyses of an A4 page grew the process by " .. grown .. " KB")
page:delete()
T.finish()
