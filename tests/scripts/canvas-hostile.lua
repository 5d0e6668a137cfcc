-- Hostile geometry through the drawing API: NaN, infinities, +-1e308,
-- radii of 2^53, views far outside their window, translations by 2^31.
-- Each case runs in a process of its own under a time limit (a hang or
-- runaway memory fails it, and the sanitizer build reports any overflow);
-- it must end in its documented way: the argument error for a number that
-- is not finite, otherwise a normal return with the results it prints.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")

-- Every case starts with these: a 64 x 48 window, a path over it, an RGB
-- image, a paint image, a Text.
local prelude = [[
local Path, Transform, Vectorial, Image = Lumbo.Path, Lumbo.Transform, Lumbo.Vectorial, Lumbo.Image
local w = Vectorial.new(function() end, 0, 0, 64, 48, false)
local p = Path.new(); p:rect(2, 2, 60, 40)
local img = Image.new(); img:setImageData(64, 48, 3, 8, string.rep("\255", 64 * 48 * 3))
local paint = Image.new(); paint:setImageData(8, 8, 4, 8, string.rep("\0\0\255\255", 64))
local text = Lumbo.Text.new(); assert(text:setFont("DejaVu Sans", "Book", 12)); text:selectGlyph(65)
local function out(...) print("result", ...) end
local function touched(image)  -- whether any pixel of a white image changed
  for y = 0, image:getHeight() - 1, 3 do
    for x = 0, image:getWidth() - 1, 3 do
      if image:pixel(x, y) ~= 1 then return true end
    end
  end
  return false
end
]]

local refused = "finite number"
-- {name, code, text the output must hold}
local cases = {
  -- Numbers that are not finite are refused where a script gives them.
  {"moveTo NaN", "p:moveTo(0 / 0, 1)", refused},
  {"lineTo inf", "p:lineTo(1, 1 / 0)", refused},
  {"curve3 -inf", "p:curve3(-1 / 0, 0, 1, 1)", refused},
  {"curve4 NaN control", "p:curve4(1, 2, 0 / 0, 4, 5, 6)", refused},
  {"curve4Rel inf", "p:curve4Rel(1, 2, 3, 4, 5, 1 / 0)", refused},
  {"arcTo NaN radius", "p:arcTo(0 / 0, 5, 0, false, true, 10, 10)", refused},
  {"arcRel inf end", "p:arcRel(5, 5, 0, false, true, 1 / 0, 10)", refused},
  {"rect NaN", "p:rect(0, 0, 0 / 0, 1)", refused},
  {"roundedRect inf radius", "p:roundedRect(0, 0, 2, 1, 1 / 0)", refused},
  {"roundedRect NaN corner", "p:roundedRect(0, 0, 2, 1, 1, 1, 0 / 0, 1)", refused},
  {"Path:strokePath NaN width", "p:strokePath(0 / 0)", refused},
  {"Transform:set NaN", "Transform.new():set(1, 0, 0, 0 / 0, 0, 0)", refused},
  {"Transform:translate inf", "Transform.new():translate(1 / 0, 0)", refused},
  {"Transform:scale NaN", "Transform.new():scale(2, 0 / 0)", refused},
  {"Transform:rotate inf", "Transform.new():rotate(-1 / 0)", refused},
  {"Vectorial:strokePath inf width", "w:strokePath(p, 1 / 0)", refused},
  {"Vectorial:fillText NaN", "w:fillText(0 / 0, 5, text)", refused},
  {"Image:strokePath -inf width", "img:strokePath(p, -1 / 0)", refused},
  {"Text:addToPath inf", "text:addToPath(1 / 0, 0, p)", refused},

  -- Huge finite curves are flattened into a bounded number of points.
  {"curve4 1e308 controls", [[
    local c = Path.new(); c:moveTo(0, 0); c:curve4(1e308, -1e308, -1e308, 1e308, 10, 10)
    local x1, y1, x2, y2 = c:getBounds()
    out(x1 < -1e307, x2 > 1e307, x2 < 1 / 0)
    w:fillPath(c); w:strokePath(c, 2); img:fillPath(c); img:strokePath(c, 2)
    local q = Path.new(); q:rect(0, 0, 5, 5); c:clip(q, false); c:strokePath(1)]],
   "result\ttrue\ttrue\ttrue"},
  {"curve3 from -1e308 to 1e308", [[
    local c = Path.new(); c:moveTo(-1e308, 0); c:curve3(0, 1e308, 1e308, 0)
    local x1, y1, x2, y2 = c:getBounds()
    out(x1, x2, y2 > 4e307); c:strokePath(3); w:fillPath(c)]],
   "result\t-1e+308\t1e+308\ttrue"},
  {"arcTo radius 2^53", [[
    local c = Path.new(); c:moveTo(0, 0); c:arcTo(2^53, 2^53, 0, true, true, 2^53, 2^53)
    local x1, y1, x2, y2 = c:getBounds()
    out(x2 == 2^54, y1 == -2^53); w:strokePath(c, 1); c:strokePath(2)]],
   "result\ttrue\ttrue"},
  {"roundedRect radius 2^53", [[
    local c = Path.new(); c:roundedRect(0, 0, 2, 1, 2^53)
    local x1, y1, x2, y2 = c:getBounds()
    out(x1 < -9e15, x2 > 9e15); w:fillPath(c); img:fillPath(c); c:strokePath(1)]],
   "result\ttrue\ttrue"},
  {"roundedRect radii 1e308", [[
    local c = Path.new(); c:roundedRect(0, 0, 2, 1, 1e308, -1e308, 1e308, 1e300)
    local x1, y1, x2, y2 = c:getBounds(); out(x2 > 1e307); w:fillPath(c)]],
   "result\ttrue"},
  {"stroke width 2^53, round joins", [[
    local c = Path.new(); c:moveTo(1, 1); c:lineTo(30, 20); c:lineTo(5, 40)
    c:setLineStyle("round", "round"); w:setLineStyle("round", "round")
    w:strokePath(c, 2^53); img:setLineStyle("round", "round"); img:strokePath(c, 1e308)
    c:strokePath(2^53); local x1, y1, x2, y2 = c:getBounds(); out(x2 > 4e15)]],
   "result\ttrue"},
  {"dashes along a 1e308 line", [[
    local c = Path.new(); c:moveTo(0, 0); c:lineTo(1e308, 0); c:lineTo(1e308, 1e308)
    c:setLineDash(1, 1); c:strokePath(2); out(c:isEmpty())
    w:setLineDash(1, 1); w:strokePath(p, 1); w:setLineDash(1e-300, 1e-300); w:strokePath(p, 1)]],
   "result\tfalse"},

  -- Coordinates that overflow in a transform: the path keeps its vertices,
  -- draws nothing and clips to nothing.
  {"path transformed to NaN", [[
    local t = Transform.new(); t:scale(1e300); t:scale(1e300)
    local c = Path.new(); c:moveTo(0, 0); c:curve4(1, 2, 3, 4, 5, 6); c:lineTo(1, 0); c:transform(t)
    c:getBounds(); w:fillPath(c); w:strokePath(c, 1); img:fillPath(c)
    c:strokePath(2); local q = Path.new(); q:rect(0, 0, 5, 5); c:clip(q, true)
    out(c:isEmpty(), touched(img))]],
   "result\tfalse\tfalse"},
  {"drawing transform by -2^31", [[
    local t = Transform.new(); t:translate(-2^31, 2); w:setTransform(t); img:setTransform(t)
    w:fillPath(p); w:strokePath(p, 3); img:fillPath(p); out(touched(img))]],
   "result\tfalse"},

  -- Image paint and gradients placed far away paint the image's background
  -- or the gradient's far colour, without overflow.
  {"fillPathImage translated by -2^31", [[
    local t = Transform.new(); t:translate(-2^31, 2)
    w:fillPathImage(p, paint, 1.0, t, true); w:fillPathImage(p, paint, 0.5, t, false)
    img:fillPathImage(p, paint, 1.0, t, true); img:fillPathImage(p, paint, 1.0, t, false)
    out(touched(img))]],
   "result\tfalse"},
  {"fillPathImage through huge and singular matrices", [[
    local tiny = Transform.new(); tiny:scale(1e-300)
    local flat = Transform.new(); flat:scale(0, 1)
    local far = Transform.new(); far:translate(1e308, -1e308)
    for _, t in ipairs({tiny, flat, far}) do
      w:fillPathImage(p, paint, 1.0, t, true); img:fillPathImage(p, paint, 1.0, t, true)
      w:fillPathImage(p, paint, 1.0, t, false)
    end
    out("painted")]],
   "result\tpainted"},
  {"gradients translated by -2^31", [[
    local t = Transform.new(); t:translate(-2^31, 2^31)
    for _, kind in ipairs({"x", "y", "xy", "diamond", "conic", "radial", "sqrt"}) do
      w:setGradient({{r = 1, a = 1}, {b = 1, a = 1}, type = kind})
      w:fillPathGradient(p, t); w:strokePathGradient(p, 2, t); w:fillTextGradient(5, 20, text, t)
    end
    local flat = Transform.new(); flat:scale(0); w:fillPathGradient(p, flat)
    out("painted")]],
   "result\tpainted"},
  {"text at 1e308", [[
    w:fillText(1e308, -1e308, text); w:strokeText(1e308, 5, text, 1)
    w:fillTextImage(-1e308, 5, text, paint); out(text:addToPath(1e308, 0, p))]],
   "result\ttrue"},

  -- Views and clips far outside the window are empty.
  {"newSubClip far outside", [[
    local v = Vectorial.newSubClip(w, 2^30, 0, 3, 48)
    out(select(3, v:getClip())); v:fillPath(p); v:blur(2)
    local n = Vectorial.newSubClip(v, 2^30, -2^30, 10, 10); out(select(3, n:getClip()))
    n:fillPath(p)
    local u = Vectorial.newSubClip(w, -2^31, -2^31, 2^31 - 1, 2^31 - 1)
    out(select(3, u:getClip()))]],
   "result\t0\t0\nresult\t0\t0\nresult\t0\t0"},
  {"setClip at the ends of int", [[
    w:setClip(-2^30, -2^30, 2^31 - 1, 2^31 - 1); out(w:getClip())
    w:setClip(2^31 - 1, 2^31 - 1, 2^31 - 1, 2^31 - 1); out(w:getClip()); w:fillPath(p)]],
   "result\t0\t0\t64\t48\nresult\t1073741823\t1073741823\t0\t0"},
  {"blur radius 1e308", "w:blur(1e308); w:blur(2^53); out('blurred')", "result\tblurred"},
}

T.runIsolated(prelude, cases, function(want) return want == refused end)

T.finish()
