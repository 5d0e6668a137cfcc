-- The page analysis methods of Image from scripts, with their defaults:
-- filters judged by ImageMagick, classifiers on scans it makes, and the
-- options of examples/scan.lua that use them.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Image, Codec = Lumbo.Image, Lumbo.Codec
local P, q = T.path, T.quote
local convert = "/usr/bin/convert"

if not T.sh("test -x " .. convert) then error("required tool missing: " .. convert, 0) end

local function load(file)
  local image = Image.new()
  T.eq(Codec.readImage(file, image, "", 0), 1, "read " .. file)
  return image
end

local function make(name, args)
  T.check(T.sh(convert .. " " .. args .. " " .. q(P(name))), "make " .. name)
  return load(P(name))
end

-- median: the interior equals ImageMagick's 3 x 3 median (its border
-- repeats the edge, ours clips the window).
local noisy = make("noisy.ppm", "-seed 4 -size 80x60 plasma: -seed 9 -attenuate 0.5 +noise Impulse -depth 8")
T.check(T.sh(convert .. " " .. q(P("noisy.ppm")) .. " -statistic Median 3x3 -shave 1x1 " .. q(P("im-median.ppm"))),
        "ImageMagick median")
noisy:median()
T.check(Codec.writeImage("pnm:" .. P("median.ppm"), noisy), "write median")
T.check(T.sh(convert .. " " .. q(P("median.ppm")) .. " -shave 1x1 " .. q(P("median-inner.ppm"))), "shave")
T.eq(T.differingPixels(P("median-inner.ppm"), P("im-median.ppm")), "0", "median = convert -statistic Median 3x3")

-- smooth: a uniform page stays, a noisy one changes only inside the border.
local flat = make("flat.pgm", "-size 20x20 xc:gray60 -depth 8")
local before = flat:writeImageMem("raw", 0, "")
flat:smooth()
T.eq(flat:writeImageMem("raw", 0, ""), before, "smooth keeps a uniform page")
local speckled = make("speckled.pgm", "-seed 4 -size 40x30 plasma: -colorspace gray -depth 8")
speckled:smooth()
T.check(Codec.writeImage("pnm:" .. P("smooth.pgm"), speckled), "write smooth")
T.check(T.sh(convert .. " " .. q(P("smooth.pgm")) .. " -shave 1x1 " .. q(P("s-in.pgm")) .. " && " .. convert ..
             " " .. q(P("speckled.pgm")) .. " -shave 1x1 " .. q(P("p-in.pgm"))), "shave")
T.check(T.differingPixels(P("s-in.pgm"), P("p-in.pgm")) ~= "0", "smooth changes the interior")

-- autoColor with its defaults (0.2 % colour, 4 % mid-tones) and given ones.
local text = "-font DejaVu-Sans -pointsize 13 -fill black -annotate +20+40 'Lorem ipsum dolor\\nsit amet elit'"
local noise = " -seed 5 -attenuate 0.4 +noise Gaussian -depth 8 -type truecolor"
local cases = {
  {"bw.ppm", "-size 300x200 xc:white " .. text .. noise, "bw"},
  {"gray.ppm", "-size 300x200 gradient:gray20-gray80 " .. text .. noise, "gray"},
  {"colour.ppm", "-size 300x200 xc:white -fill red -draw 'circle 250,150 270,170' " .. text .. noise, nil},
}
for _, c in ipairs(cases) do
  local image = make(c[1], c[2])
  T.eq(image:autoColor(), c[3], "autoColor " .. c[1])
end
T.eq(make("c2.ppm", cases[3][2]):autoColor(50), "bw", "autoColor with 50 % colour allowed")
T.eq(make("g2.ppm", cases[2][2]):autoColor(0.2, 100), "bw", "autoColor with 100 % mid-tones allowed")
T.eq(make("bits.pbm", "-size 16x16 xc:white"):autoColor(), nil, "autoColor of a bilevel image")

-- autoInvert: a negative turns positive, a light-gray page stays.
local negative = make("negative.pgm", "-size 300x200 xc:white " .. text .. " -negate -depth 8")
negative:autoInvert()
T.check(Codec.writeImage("pnm:" .. P("positive.pgm"), negative), "write positive")
T.check(T.sh(convert .. " -size 300x200 xc:white " .. text .. " -depth 8 " .. q(P("expected.pgm"))), "positive")
T.eq(T.differingPixels(P("positive.pgm"), P("expected.pgm")), "0", "autoInvert turns the negative positive")
local light = make("light.pgm", "-size 300x200 xc:gray75 " .. text .. " -depth 8")
local lightBytes = light:writeImageMem("raw", 0, "")
light:autoInvert()
T.eq(light:writeImageMem("raw", 0, ""), lightBytes, "autoInvert leaves a light-gray page alone")

-- deskewFlatbed, autoRotate, optimize2bw2 and autoWhite with their defaults.
local words = "The quick brown fox jumps over the lazy dog. Pack my box with five dozen jugs."
local lines = {}
for i = 1, 24 do lines[i] = words end
local body = "-font DejaVu-Sans -density 150 -pointsize 10 -fill black -annotate +60+60 '" ..
             table.concat(lines, "\\n") .. "'"
make("upright.pgm", "-size 1240x1754 xc:white " .. body .. " -depth 8")
local flat = make("flatbed.ppm", q(P("upright.pgm")) .. " -rotate 90 -background '#8a8d90'" ..
                  " -rotate 8 -bordercolor '#8a8d90' -border 50 -density 150 -type truecolor")
local rect = flat:deskewFlatbed()
T.near(rect.angle, -8, 0.3, "deskewFlatbed angle")
T.near(rect.width, 1754, 12, "deskewFlatbed width (the page lies on its side)")
T.near(rect.height, 1240, 12, "deskewFlatbed height")
T.eq(rect.x_back, 0, "deskewFlatbed x_back")
local turned = make("turned.pgm", q(P("upright.pgm")) .. " -rotate 180 -background white -rotate 1.5")
local angle, skew = turned:autoRotate()
T.eq(angle, 180, "autoRotate of an upside-down page")
T.check(skew == nil or math.abs(skew + 1.5) < 0.5, "autoRotate skew " .. tostring(skew))
local shaded = make("shaded.pgm", q(P("upright.pgm")) .. " -resize 50% \\( -size 877x620 gradient:white-gray30" ..
                    " -rotate -90 \\) -compose multiply -composite -depth 8")
shaded:optimize2bw2()
T.eq(shaded:getBPS(), 8, "optimize2bw2 gives gray8")
local levels = shaded:histogram(256)
T.eq(levels[0] + levels[255], 620 * 877, "optimize2bw2 leaves only black and white")
local dim = make("dim.png", "-size 600x700 xc:white -fill '#969696' -draw 'rectangle 100,100 400,500'" ..
                 " -evaluate multiply 0.9 -density 300 -units PixelsPerInch -type truecolor")
dim:autoWhite()
T.eq(dim:pixel(10, 10) >= 0.99, true, "autoWhite brings the white back")

-- examples/scan.lua: a page on its side on a flatbed, and a negative.
local root = T.here .. "/../.."
local scanLua = q(T.lumbo) .. " --renderer null --script " .. q(root .. "/examples/scan.lua")
local out = T.capture(scanLua .. " --flatbed --auto-rotate --auto-color " .. q(T.work) .. " " ..
                      q(P("flatbed.ppm")) .. " 2>&1")
T.check(out:find("turned 270", 1, true) and out:find("1 page(s)", 1, true), "scan.lua --flatbed --auto-rotate: " .. out)
T.check(T.sh(convert .. " " .. q(P("upright.pgm")) .. " -resize 50% -negate -bordercolor '#303438' -border 30 " ..
             q(P("negative-scan.pgm"))), "negative scan")
out = T.capture(scanLua .. " " .. q(T.work) .. " " .. q(P("negative-scan.pgm")) .. " 2>&1")
T.check(out:find("1 page(s)", 1, true), "scan.lua on a negative: " .. out)
T.check(T.sh(convert .. " " .. q(P("scan.tif")) .. " -format '%[fx:mean]' info: | awk '{exit !($1 > 0.8)}'"),
        "the negative is filed positive (mostly white)")

T.finish()
