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

T.finish()
