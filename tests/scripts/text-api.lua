-- Text and the text drawing of Vectorial from scripts: metrics against
-- FreeType's own (python3-freetype), text read back by tesseract, fonts from
-- memory, the Part's defaults and edge cases, and argument errors.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Text, Path, Image, Vectorial, Transform, Codec =
  Lumbo.Text, Lumbo.Path, Lumbo.Image, Lumbo.Vectorial, Lumbo.Transform, Lumbo.Codec
local here = arg[0]:match("^(.*)/[^/]*$")
local sansFile = T.capture("fc-match -f '%{file}' 'DejaVu Sans:style=Book'")
local serifFile = T.capture("fc-match -f '%{file}' 'DejaVu Serif:style=Book'")
T.check(sansFile:find("DejaVuSans.ttf", 1, true), "fc-match finds DejaVu Sans: " .. sansFile)

-- Lays `s` out glyph by glyph with kerning into a path; the pen's end x.
local function layout(text, s, x, y, path)
  for i = 1, #s do
    T.check(text:selectGlyph(s:byte(i)), "glyph " .. s:sub(i, i))
    local kx = text:getKerning()
    x = x + kx
    text:addToPath(x, y, path)
    x = x + text:getAdvancements()
  end
  return x
end

-- A new Text: no metrics, no glyph.
local t = Text.new()
T.eq(table.concat({t:getAscenderDescender()}, " "), "0 0", "metrics before setFont")
T.eq(table.concat({t:getAdvancements()}, " "), "0 0", "advance without glyph")
T.eq(table.concat({t:getKerning()}, " "), "0 0", "kerning without glyph")
T.eq(table.concat({t:getBounds()}, " "), "0 0 0 0", "bounds without glyph")
T.eq(t:selectGlyph(65), false, "selectGlyph before any font")

-- Metrics: advances and kerning equal FreeType's at 24 px, hinted and not.
local sample = "AVAToWaY.fi"
for _, hinting in ipairs({true, false}) do
  local m = Text.new()
  m:setHinting(hinting)
  T.check(m:setFont("DejaVu Sans", "Book", 24), "setFont DejaVu Sans")
  local lines = T.capture("/usr/bin/python3 " .. T.quote(here .. "/font_metrics.py") .. " " ..
                          T.quote(sansFile) .. " 24 " .. (hinting and 1 or 0) .. " " .. T.quote(sample))
  local i, kernings = 0, 0
  for code, advance, kern in lines:gmatch("(%d+) (%S+) (%S+)\n") do
    i = i + 1
    m:selectGlyph(tonumber(code))
    local ax, ay = m:getAdvancements()
    T.near(ax, tonumber(advance), 1e-9, "advance of " .. code .. " hinting " .. tostring(hinting))
    T.eq(ay, 0, "vertical advance")
    if i < #sample then
      m:selectGlyph(sample:byte(i + 1))
      local kx = m:getKerning()
      T.near(kx, tonumber(kern), 1e-9, "kerning after " .. code .. " hinting " .. tostring(hinting))
      if tonumber(kern) ~= 0 then kernings = kernings + 1 end
    end
  end
  T.eq(i, #sample, "FreeType's metrics read")
  T.check(kernings >= 3, "the sample has kerned pairs")
  local a, d = m:getAscenderDescender()
  -- DejaVu Sans: ascender 1901 and descender -483 of a 2384-unit line.
  T.eq(a, math.floor(1901 / 2384 * 24), "ascender at 24 px"); T.near(a - d, 24, 1e-9, "line height")
end

-- tesseract reads text at 12, 24 and 48 px exactly (gray image, black on
-- white, drawn through Image:fillPath).
local line = "Quick brown fox jumps 0123"
for _, size in ipairs({12, 24, 48}) do
  local f = Text.new()
  T.check(f:setFont("DejaVu Sans", "Book", size), "setFont " .. size)
  local w, h = math.floor(size * 16), math.floor(size * 2.5)
  local img = Image.new()
  img:setImageData(w, h, 1, 8, string.rep("\255", w * h))
  local p = Path.new()
  local right = layout(f, line, size, math.floor(size * 1.6), p)
  T.check(right < w, "line fits at " .. size)
  img:color(0, 0, 0, 1); img:fillPath(p)
  local file = T.path("text" .. size .. ".png")
  T.check(Codec.writeImage(file, img), "write " .. file)
  local read = T.capture("OMP_THREAD_LIMIT=1 tesseract " .. T.quote(file) .. " - --psm 7 2>/dev/null")
  T.eq(read:gsub("%s+$", ""), line, "tesseract at " .. size .. " px")
end

-- Missing glyph: false, then no advance; the glyph of another font stays
-- selected until a new selection.
T.check(t:setFont("DejaVu Sans", "Book", 20), "setFont 20")
T.eq(t:selectGlyph(0x10FFF0), false, "code point the font lacks")
T.eq(table.concat({t:getAdvancements()}, " "), "0 0", "advance after a missing glyph")
local p = Path.new()
T.eq(t:addToPath(0, 0, p), false, "addToPath without glyph")
T.eq(p:isEmpty(), true, "path unchanged without glyph")
T.check(t:selectGlyph(72), "glyph H")
local x, y, bw, bh = t:getBounds()
T.check(bw > 5 and bh > 10 and y < 0, "bounds of H above the baseline: " .. table.concat({x, y, bw, bh}, " "))
T.eq(t:addToPath(10, 30, p), true, "addToPath")
local x1, y1, x2, y2 = p:getBounds()
T.near(x1, 10 + x, 1.5, "outline left"); T.near(y2, 30, 0.5, "outline sits on the baseline")

-- A failed setFont: false, one line, the old metrics and glyph kept.
local a0, d0 = t:getAscenderDescender()
local errors = T.capture(T.quote(T.lumbo) .. " --renderer null --script " ..
                         T.quote(here .. "/text-bad-font.lua") .. " 2>&1 >/dev/null")
local warned = 0
for _ in errors:gmatch("failed to load font: [^\n]*\n") do warned = warned + 1 end
T.eq(warned, 3, "one warning line per failed setFont: " .. errors)
T.check(errors:find("failed to load font: DejaVu Sans-Book\n", 1, true), "the negative size is named")
T.check(errors:find("Warning: no glyph\n", 1, true), "drawing without a glyph warns")
T.eq(t:setFont("DejaVu Sans", "Book", 0 / 0), false, "NaN size")
T.eq(table.concat({t:getAscenderDescender()}, " "), a0 .. " " .. d0, "metrics kept")
T.eq(t:addToPath(0, 0, Path.new()), true, "glyph kept after a failed setFont")

-- Fonts from memory: the bytes win over the family, and keep working after
-- the script's string is gone.
local function readAll(file)
  local fh = assert(io.open(file, "rb")); local s = fh:read("*a"); fh:close(); return s
end
local serif = Text.new()
T.check(serif:setFont("DejaVu Serif", "Book", 30), "serif by name")
serif:selectGlyph(87)
local serifAdvance = serif:getAdvancements()
local mem = Text.new()
T.check(mem:setFont("DejaVu Sans", "Book", 30, readAll(serifFile)), "font from memory")
mem:selectGlyph(87)
T.eq(mem:getAdvancements(), serifAdvance, "memory font used, not the family")
local sans = Text.new(); sans:setFont("DejaVu Sans", "Book", 30); sans:selectGlyph(87)
T.check(sans:getAdvancements() ~= serifAdvance, "the two fonts differ in W")
collectgarbage(); collectgarbage()
local churn = {}
for i = 1, 200 do churn[i] = string.rep(string.char(i % 256), 4096) end
churn = nil; collectgarbage()
mem:selectGlyph(87)
T.eq(mem:getAdvancements(), serifAdvance, "memory font after its string was collected")
T.eq(Text.new():setFont("Any", "Thing", 20, "not a font at all"), false, "bytes that are no font")

-- Vectorial text drawing on an off-screen surface and a window.
local win = Vectorial.new(function() end, 0, 0, 120, 60, false)
local tmp = Vectorial.newTemporary(win, 60, 30)
local paint = Image.new()
paint:setImageData(8, 8, 3, 8, string.rep("\255\0\0", 64))
local g = Transform.new(); g:scale(0.5)
for _, s in ipairs({win, tmp}) do
  s:color(0, 0, 0, 1)
  s:fillText(5, 20, t); s:fillText(5, 20, t, false); s:fillText(5, 20, t, nil)
  s:strokeText(5, 20, t, 1.5)
  s:setLineDash(2, 1); s:strokeText(5, 20, t, 1); s:setLineDash()
  s:fillTextGradient(5, 20, t); s:fillTextGradient(5, 20, t, g)
  s:fillTextImage(5, 20, t, paint)
  s:setClip(0, 0, 1, 1); s:fillText(1e9, -1e9, t)
end
T.raises(function() win:fillText(0 / 0, 5, t) end, "finite number", "fillText at NaN")
T.raises(function() win:strokeText(5, 1 / 0, t, 1) end, "finite number", "strokeText at infinity")
T.raises(function() t:addToPath(0, -1 / 0, p) end, "finite number", "glyph at infinity")

-- Argument errors name the expected type.
T.raises(function() t:setFont({}, "Book", 12) end, "std::string", "family not a string")
T.raises(function() t:setFont("DejaVu Sans", "Book", "big") end, "double", "size not a number")
T.raises(function() t:setFont("DejaVu Sans", "Book", 12, {}) end, "std::string", "data not a string")
T.raises(function() t:setHinting() end, "bool", "setHinting without a flag")
T.raises(function() t:selectGlyph("A") end, "unsigned int", "code point not a number")
T.raises(function() t:addToPath(0, 0, g) end, "Path", "addToPath into a Transform")
T.raises(function() t.getBounds(p) end, "Text", "method on a Path")
T.raises(function() win:fillText(0, 0, p) end, "Text", "fillText with a Path")
T.raises(function() win:fillText(0, 0, t, 3) end, "bool", "fillText LCD not a boolean")
T.raises(function() win:strokeText(0, 0, t) end, "double", "strokeText without width")
T.raises(function() win:fillTextGradient(0, 0, t, p) end, "Transform", "gradient of a Path")
T.raises(function() win:fillTextImage(0, 0, t, p) end, "Image", "paint that is a Path")
T.raises(function() tmp:fillTextImage(0, 0, t) end, "Image", "paint missing")

T.finish()
