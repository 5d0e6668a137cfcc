-- 200,000 images created and dropped: the collector destroys each one once,
-- also those deleted by the script first (run under the sanitizer build too,
-- where a double free or a leak fails the run).
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Image = Lumbo.Image

local alive = setmetatable({}, {__mode = "k"})
local created = 0
for i = 1, 200000 do
  local img = Image.new()
  img:setImageData(8, 4, 3, 8, "abc")
  if i % 3 == 0 then
    img:delete()  -- the collector's __gc must then do nothing
  elseif i % 3 == 1 then
    local copy = Image.newFromImage(img)
    alive[copy] = true
    created = created + 1
  end
  alive[img] = true
  created = created + 1
  if i % 20000 == 0 then collectgarbage() end
end
collectgarbage()
collectgarbage()
local left = 0
for _ in pairs(alive) do left = left + 1 end
T.eq(left, 0, "images left after collection (of " .. created .. ")")
T.finish()
