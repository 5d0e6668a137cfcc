-- The orientation autoRotate finds on real pages (pieces of public scans
-- in real-pages/, README there), each turned by every quarter turn: the
-- turn that stands it upright on Latin print of every kind (Fraktur, a
-- 15th-century print, a table, a form, a title page, two columns, a book
-- page), 0 on scripts it does not read and on handwriting, and on a title
-- page lying on its side whose few lines do not tell, or a grid of figures
-- whose columns chain as well as its rows, never a wrong turn.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Image, Codec = Lumbo.Image, Lumbo.Codec
local pages = T.here .. "/real-pages/"

local cases = {
  -- file, what is expected at every turn: "upright" (the turn back),
  -- "none" (0), "never wrong" (the turn back or 0)
  {"fraktur.png", "upright"},
  {"blackletter.jpg", "upright"},
  {"table.png", "upright"},
  {"form.png", "upright"},
  {"cover.png", "upright"},
  {"columns.jpg", "upright"},
  {"brothers.jpg", "upright"},
  {"hebrew.jpg", "none"},
  {"hebrew-page.jpg", "none"},
  {"devanagari.png", "none"},
  {"handwriting.jpg", "none"},
  {"will.jpg", "none"},
  {"pancrazi.jpg", "never wrong"},
  {"tickets.png", "never wrong"},
}
for _, c in ipairs(cases) do
  local file, expected = c[1], c[2]
  for _, turn in ipairs({0, 90, 180, 270}) do
    local page = Image.new()
    T.eq(Codec.readImage(pages .. file, page, "", 0), 1, "read " .. file)
    if turn ~= 0 then page:rotate(turn) end
    local answer = page:autoRotate()
    local back = (360 - turn) % 360
    local what = file .. " turned " .. turn .. ": autoRotate " .. tostring(answer)
    if expected == "upright" then
      T.eq(answer, back, what)
    elseif expected == "none" then
      T.eq(answer, 0, what)
    else
      T.check(answer == back or answer == 0, what .. ", never a wrong turn")
    end
    page:delete()
  end
end

T.finish()
