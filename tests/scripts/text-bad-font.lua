-- Run by text-api.lua, which counts the lines this writes on stderr: three
-- failed setFont calls and a drawing without a glyph.
local t = Lumbo.Text.new()
t:setFont("DejaVu Sans", "Book", -4)
t:setFont("DejaVu Sans", "Book", 1e300)
t:setFont("Any", "Style", 12, "\0\1\2 not a font")
local win = Lumbo.Vectorial.new(function() end, 0, 0, 10, 10, false)
win:fillText(1, 1, t)
