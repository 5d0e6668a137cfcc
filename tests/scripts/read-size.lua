-- Reads the image named by arg[1] ("-" for standard input) and prints the
-- read result, width and height.
local img = Lumbo.Image.new()
local result = Lumbo.Codec.readImage(arg[1], img, "", 0)
print(result, img:getWidth(), img:getHeight())
