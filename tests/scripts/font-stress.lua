-- A thousand Texts over ten fonts, half of them loaded from script strings
-- that are collected while the Texts still use them, all measuring and
-- drawing through the one glyph cache (more fonts at more sizes than it
-- keeps). Run under the sanitizer build it shows no invalid access.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Text, Path, Vectorial = Lumbo.Text, Lumbo.Path, Lumbo.Vectorial

local families = {{"DejaVu Sans", "Book"}, {"DejaVu Sans", "Bold"}, {"DejaVu Serif", "Book"},
                  {"DejaVu Serif", "Bold"}, {"DejaVu Sans Mono", "Book"}}
local fonts = {}
for i, f in ipairs(families) do
  fonts[i] = {family = f[1], style = f[2]}
  local file = T.capture("fc-match -f '%{file}' " .. T.quote(f[1] .. ":style=" .. f[2]))
  local fh = io.open(file, "rb")
  T.check(fh, "font file of " .. f[1] .. " " .. f[2])
  -- The same bytes with a byte appended: another font by its hash.
  fonts[#families + i] = {family = f[1], style = f[2], data = fh:read("*a") .. string.char(i)}
  fh:close()
end
T.eq(#fonts, 10, "ten fonts")

local window = Vectorial.new(function() end, 0, 0, 200, 100, false)
local surface = Vectorial.newTemporary(window, 200, 100)
local texts, loaded = {}, 0
for i = 1, 1000 do
  local f = fonts[(i - 1) % 10 + 1]
  local t = Text.new()
  if t:setFont(f.family, f.style, 6 + i % 37, f.data) then loaded = loaded + 1 end
  t:selectGlyph(33 + i % 90)
  texts[i] = t
end
T.eq(loaded, 1000, "every font loads")
-- The scripts' copies of the bytes go while the Texts live on.
for i = 6, 10 do fonts[i].data = nil end
collectgarbage(); collectgarbage()
local junk = {}
for i = 1, 300 do junk[i] = string.rep(string.char(i % 251), 8192 + i) end
junk = nil
collectgarbage(); collectgarbage()

local path, total = Path.new(), 0
for round = 1, 3 do
  for i = #texts, 1, -1 do
    local t = texts[i]
    if t then
      total = total + t:getAdvancements() + t:getKerning()
      t:getBounds()
      t:addToPath(i % 180, 20 + i % 70, path)
      surface:fillText(i % 180, 50, t, round ~= 2)
      if i % 50 == 0 then surface:strokeText(10, 60, t, 1) end
      if i % 3 == round - 1 then texts[i] = nil; collectgarbage("step") end
    end
  end
end
T.check(total > 0, "advances measured")

-- More faces than the engine keeps open (forty fonts from memory): the
-- Texts made first load theirs again when next used.
local fh = io.open(T.capture("fc-match -f '%{file}' 'DejaVu Sans:style=Book'"), "rb")
local bytes = fh:read("*a"); fh:close()
local many = {}
for i = 1, 40 do
  many[i] = Text.new()
  T.check(many[i]:setFont("x", "y", 12, bytes .. "face" .. i), "memory face " .. i)
  T.check(many[i]:selectGlyph(65), "glyph of memory face " .. i)
end
bytes = nil; collectgarbage()
local p1, p40 = Path.new(), Path.new()
T.check(many[1]:addToPath(0, 0, p1) and many[40]:addToPath(0, 0, p40), "outlines after reopening")
T.eq(table.concat({p1:getBounds()}, " "), table.concat({p40:getBounds()}, " "), "same outline")
surface:fillPath(path)
T.finish()
