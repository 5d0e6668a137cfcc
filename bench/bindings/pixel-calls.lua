-- 4 million Image:pixel and 4 million Image:setPixel calls on a 2000 x 2000
-- RGB8 image. bench_bindings runs the two loops under Google Benchmark; run
-- alone it times them itself:
--   build/lumbo --renderer null --script "$PWD/bench/bindings/pixel-calls.lua" run
local pixelCalls = {}

function pixelCalls.newImage()
  local img = Lumbo.Image.new()
  img:setImageData(2000, 2000, 3, 8, "")
  return img
end

function pixelCalls.readAll(img)
  local sum = 0
  for y = 0, 1999 do
    for x = 0, 1999 do
      local r = img:pixel(x, y)
      sum = sum + r
    end
  end
  return sum
end

function pixelCalls.writeAll(img)
  for y = 0, 1999 do
    for x = 0, 1999 do
      img:setPixel(x, y, x / 2000, y / 2000, 0.5)
    end
  end
end

if arg and arg[1] == "run" then
  local img = pixelCalls.newImage()
  local start = os.clock()
  pixelCalls.writeAll(img)
  local written = os.clock()
  pixelCalls.readAll(img)
  local read = os.clock()
  print(string.format("setPixel: %.2f million calls/s", 4 / (written - start)))
  print(string.format("pixel:    %.2f million calls/s", 4 / (read - written)))
end

return pixelCalls
