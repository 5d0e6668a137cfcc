-- Reads the images named by its arguments ("-" for standard input) and
-- prints for each the read result, width and height.
for _, file in ipairs(arg) do
  local img = Lumbo.Image.new()
  local result = Lumbo.Codec.readImage(file, img, "", 0)
  print(result, img:getWidth(), img:getHeight())
end
