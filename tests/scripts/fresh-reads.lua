-- The page analysis and filter methods on images just read, whose pixels a
-- JPEG or Group 4 TIFF still holds coded: each method gives the same answer
-- as on the same image after its pixels were looked at, and the same page
-- as JPEG, G4 TIFF and PNG gives the same orientation and page.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Image, Codec = Lumbo.Image, Lumbo.Codec
local P, q = T.path, T.quote
local convert = "/usr/bin/convert"

if not T.sh("test -x " .. convert) then error("required tool missing: " .. convert, 0) end

-- A text page turned upside down and 3 degrees, lying on a gray lid, at
-- 300 dpi; the same scan as JPEG, Group 4 TIFF and PNG.
local sentence = "The quick brown fox jumps over the lazy dog, and quietly picks up a box of jam."
local lines = {}
for i = 1, 16 do lines[i] = sentence end
T.check(T.sh(convert .. " -size 1100x1400 xc:white -font DejaVu-Serif -density 300 -pointsize 9" ..
             " -fill black -annotate +90+160 '" .. table.concat(lines, "\\n") .. "'" ..
             " -rotate 180 -background '#707070' -rotate 3 -bordercolor '#707070' -border 80" ..
             " -units PixelsPerInch -density 300 -colorspace gray -depth 8 +repage -define png:exclude-chunk=bKGD " .. q(P("scan.png"))),
        "make the scan")
-- A negative: light text and a mid-gray picture on a dark page, for the
-- inversion and the white level.
T.check(T.sh(convert .. " -size 900x900 xc:'#202020' -fill '#808080' -draw 'rectangle 450,300 800,750'" ..
             " -font DejaVu-Sans -density 300 -pointsize 8 +antialias -fill white -annotate +60+120 '" ..
             table.concat(lines, "\\n", 1, 8) .. "' -units PixelsPerInch -density 300 -colorspace gray" ..
             " -depth 8 +repage -define png:exclude-chunk=bKGD " .. q(P("negative.png"))), "make the negative")
for _, page in ipairs({"scan", "negative"}) do
  T.check(T.sh(convert .. " " .. q(P(page .. ".png")) .. " -quality 90 " .. q(P(page .. ".jpg")) .. " && " ..
               convert .. " " .. q(P(page .. ".png")) .. " -threshold 55% -type bilevel -compress Group4 " ..
               q(P(page .. ".tif"))), "JPEG and G4 copies of " .. page)
end

local function read(file, touch)
  local image = Image.new()
  T.eq(Codec.readImage(file, image, "", 0), 1, "read " .. file)
  if touch then image:pixel(0, 0) end
  return image
end

-- Every answer as one comparable string: results, then the pixels of the
-- image when the method works in place.
local function describe(value)
  if type(value) ~= "table" then return tostring(value) end
  local keys = {}
  for k in pairs(value) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
  local parts = {}
  for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. "=" .. describe(value[k]) end
  return "{" .. table.concat(parts, ",") .. "}"
end
local function pack(...) return {n = select("#", ...), ...} end
local function answer(image, method, ...)
  local results = pack(image[method](image, ...))
  local parts = {}
  for i = 1, results.n do parts[i] = describe(results[i]) end
  return table.concat(parts, " "), image:writeImageMem("raw", 0, "")
end

-- The methods that look at pixels, with their arguments.
local methods = {
  {"autoColor"}, {"autoInvert"}, {"autoRotate"}, {"autoWhite"}, {"deskewFlatbed"},
  {"deskewParameters", 16, 16}, {"smooth"}, {"median"}, {"optimize2bw"}, {"optimize2bw2"},
  {"detectEmptyPage", 0.5, 8}, {"histogram", 16}, {"bardecode", "any"}, {"bilevel", "stretch"},
  {"bilevel", "paper"},
}
local answers = {}
for _, file in ipairs({"scan.jpg", "scan.tif", "scan.png", "negative.jpg", "negative.tif", "negative.png"}) do
  answers[file] = {}
  for _, m in ipairs(methods) do
    local name = m[1]
    local fresh, touched = read(P(file), false), read(P(file), true)
    local a, pixelsA = answer(fresh, name, unpack(m, 2))
    local b, pixelsB = answer(touched, name, unpack(m, 2))
    T.eq(a, b, name .. " of a fresh " .. file .. " = after its pixels were read")
    T.check(pixelsA == pixelsB, name .. " changes a fresh " .. file .. " as one whose pixels were read")
    answers[file][name] = a
    fresh:delete()
    touched:delete()
  end
end

-- The same page in every format: upside down, on a gray lid turned by 3
-- degrees (the bilevel copy lies on black); JPEG and PNG gray.
for _, format in ipairs({"jpg", "tif", "png"}) do
  local file = "scan." .. format
  local got = answers[file]
  T.eq(got.autoRotate:match("^%d+"), "180", "autoRotate of " .. file)
  local angle = tonumber(got.deskewFlatbed:match("angle=([%-%d%.e]+)"))
  T.near(angle, -3, 0.3, "deskewFlatbed finds the page in " .. file)
end
T.eq(answers["scan.jpg"].autoColor, answers["scan.png"].autoColor, "autoColor of JPEG and PNG")
for _, format in ipairs({"jpg", "tif", "png"}) do
  local negative = read(P("negative." .. format), false)
  negative:autoInvert()
  T.check(negative:pixel(10, 10) > 0.8, "autoInvert turns the fresh negative." .. format .. " positive")
  negative:delete()
end
T.eq(answers["scan.png"].autoColor, "gray", "autoColor of the gray scan")

T.finish()
