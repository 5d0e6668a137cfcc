-- Misuse and unusual input from scripts: decoders bounded by default, huge
-- histogram requests refused, refused pixel specs leave the image alone,
-- objects cannot be passed off as another class by swapping metatables,
-- images read from pipes, PNG transparency kept into PDF, and page analyses
-- of images far from a page's shape bounded.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Codec, Image = Lumbo.Codec, Lumbo.Image
local P, q = T.path, T.quote

-- zlibDecode stops at 256 MiB unless told otherwise: a 300 MiB bomb gives
-- nothing (Python streams the fixture, so nothing holds 300 MiB here).
T.check(T.sh("/usr/bin/python3 -c " .. q([[
import sys, zlib
c = zlib.compressobj(9)
out = open(sys.argv[1], "wb")
chunk = bytes(1 << 20)
for _ in range(300):
    out.write(c.compress(chunk))
out.write(c.flush())
]]) .. " " .. q(P("bomb.z"))), "bomb fixture")
T.eq(Lumbo.zlibDecode(T.readFile(P("bomb.z"))), nil, "zlibDecode's default limit")
T.eq(#Lumbo.zlibDecode(Lumbo.zlibEncode(string.rep("x", 1000))), 1000, "small streams still decode")

-- Histograms: at most one bin per 16-bit level.
local img = Image.new()
img:setImageData(3, 3, 1, 8, string.rep("\7", 9))
T.eq(select("#", img:histogram(1e8)), 0, "1e8 bins refused")
local bins = img:histogram(65536)
T.eq(#bins + 1, 65536, "65536 bins served")

-- An unsupported depth leaves the image as it was.
img:setImageDataSpec(5, 5, 24, true, string.rep("\0", 75), 0, 255, 8, 255, 16, 255)
T.eq(img:getWidth() .. "x" .. img:getHeight() .. " " .. img:getSPP(), "3x3 1",
     "setImageDataSpec with 24 bits per pixel")

-- Swapped metatables: the argument error, never a native object of another
-- class.
local codec = Codec.new(P("swap.tif"))
local codecMeta, fileMeta = getmetatable(codec), getmetatable(io.stdout)
debug.setmetatable(codec, getmetatable(img))
local ok, err = pcall(function() return codec:getWidth() end)
T.check(not ok and tostring(err):find("cannot convert argument #1 from userdata to Image"),
        "codec with the Image metatable: " .. tostring(err))
debug.setmetatable(io.stdout, getmetatable(img))
ok, err = pcall(function() return io.stdout:getWidth() end)
T.check(not ok and tostring(err):find("cannot convert argument #1"), "a file with the Image metatable")
-- Given back, so that the codec is finished and freed as usual.
debug.setmetatable(codec, codecMeta)
debug.setmetatable(io.stdout, fileMeta)
codec:delete()

-- Pipes: "-" and a FIFO, for every format the registry probes.
local source = Image.new()
source:setImageData(21, 9, 3, 8, T.randomBytes(21 * 9 * 3, 5))
for _, ext in ipairs({"png", "tif", "jpg", "ppm"}) do
  local file = P("pipe." .. ext)
  T.check(Codec.writeImage(file, source), "write " .. ext)
  local out = T.capture("cat " .. q(file) .. " | " .. q(T.lumbo) .. " --renderer null --script " ..
                        q(T.here .. "/read-size.lua") .. " - 2>/dev/null")
  T.eq(out, "1\t21\t9\n", "read " .. ext .. " from standard input")
end
T.check(T.sh("rm -f " .. q(P("fifo")) .. " && mkfifo " .. q(P("fifo"))), "mkfifo")
T.check(T.sh("(cat " .. q(P("pipe.tif")) .. " > " .. q(P("fifo")) .. " &)"), "feed the FIFO")
local viaFifo = Image.new()
T.eq(Codec.readImage(P("fifo"), viaFifo, "", 0), 1, "TIFF from a FIFO")
T.eq(viaFifo:getWidth(), 21, "TIFF from a FIFO: width")

-- A palette PNG with a transparent entry, placed in a PDF: white where it
-- was transparent (it used to be the entry's colour, here black).
T.check(T.sh("/usr/bin/convert -size 16x8 xc:black -fill red -draw 'rectangle 8,0 15,7' " ..
             "-depth 8 ppm:- | /usr/bin/pnmtopng -transparent =rgb:00/00/00 > " ..
             q(P("trns.png")) .. " 2>/dev/null"), "tRNS fixture")
local trns = Image.new()
T.eq(Codec.readImage(P("trns.png"), trns, "", 0), 1, "read tRNS PNG")
T.eq(trns:getSPP(), 4, "tRNS palette becomes RGBA")
T.check(Codec.writeImage(P("trns.pdf"), trns), "write PDF")
-- At 4x, sampled at block centres: poppler smooths images drawn at 1:1.
T.check(T.sh("/usr/bin/pdftoppm -r 288 -singlefile " .. q(P("trns.pdf")) .. " " .. q(P("trns"))),
        "pdftoppm")
local rendered = T.capture("/usr/bin/convert " .. q(P("trns.ppm")) ..
                           " -format '%[pixel:p{10,18}] %[pixel:p{50,18}]' info:")
local a = {rendered:match("(%d+),(%d+),(%d+)%D+(%d+),(%d+),(%d+)")}
for i = 1, 6 do a[i] = tonumber(a[i]) or -1 end
-- Within the rasteriser's rounding of either colour.
T.check(a[1] >= 250 and a[2] >= 250 and a[3] >= 250, "transparent area renders white: " .. rendered)
T.check(a[4] >= 250 and a[5] <= 5 and a[6] <= 5, "opaque area stays red: " .. rendered)

-- Page analyses of images far from a page's shape (a row, a column, a thin
-- strip): each call runs in a process of its own within a minute and 1 GiB
-- of peak memory, and answers as documented or refuses with its line
-- (the whole image); a square one is looked at as ever.
-- deskewFlatbed cost the square of the perimeter (1 x 262144 took 1.5 GB,
-- 8 x 131072 ran for minutes), optimize2bw2 the cube of the width of a
-- row of tiles (262144 x 1: minutes).
local shapes = {
  -- width, height, call, the line it writes on standard error (or none)
  {1, 262144, "deskewFlatbed", "too far from a page's shape"},
  {262144, 1, "deskewFlatbed", "too far from a page's shape"},
  {8, 131072, "deskewFlatbed", "too far from a page's shape"},
  {300, 300, "deskewFlatbed", nil},
  {262144, 1, "optimize2bw2", nil},
  {65536, 3, "optimize2bw2", nil},
  {1, 262144, "optimize2bw2", nil},
  {262144, 1, "autoRotate", nil},  -- 65536 x 1 took 6 s: the square of its clusters
}
T.writeFile(P("shape.lua"), [[
local w, h, call = tonumber(arg[1]), tonumber(arg[2]), arg[3]
local image = Lumbo.Image.new()
local pixels = {}
for i = 1, w * h do pixels[i] = i % 7 == 0 and "\0" or "\200" end
image:setImageData(w, h, 1, 8, table.concat(pixels))
local r = image[call](image)
if call == "deskewFlatbed" then
  print(r.x, r.y, r.width, r.height, r.angle)
else
  print(image:getWidth(), image:getHeight(), image:getBPS())
end
]])
for _, s in ipairs(shapes) do
  local w, h, call, line = unpack(s)
  local what = call .. " of " .. w .. " x " .. h
  -- Peak memory is measured rather than capped: an address-space limit
  -- would also refuse the sanitizer build its shadow memory.
  local out = T.capture("timeout 60 /usr/bin/time -f 'peak %M KiB' -o " .. q(P("shape.peak")) .. " " ..
                        q(T.lumbo) .. " --renderer null --script " .. q(P("shape.lua")) .. " " ..
                        w .. " " .. h .. " " .. call .. " 2>" .. q(P("shape.err")) .. "; echo status=$?")
  local peak = tonumber((T.readFile(P("shape.peak")) or ""):match("peak (%d+) KiB"))
  T.check(out:find("status=0", 1, true) and peak and peak < 1024 * 1024,
          what .. " ends within its limits: " .. out .. " peak " .. tostring(peak) .. " KiB")
  if call == "deskewFlatbed" then
    if line then T.eq(out:match("^[^\n]*"), "0\t0\t" .. w .. "\t" .. h .. "\t0", what .. ": the whole image") end
  else
    T.eq(out:match("^[^\n]*"), w .. "\t" .. h .. "\t8", what .. ": gray8 of the same size")
  end
  local err = T.readFile(P("shape.err"))
  if line then
    T.check(err:find("lumbo: deskewFlatbed: an image of " .. w .. " x " .. h .. " pixels is " .. line, 1, true),
            what .. ": the refusal's line: " .. err)
  else
    T.check(not err:find("lumbo:", 1, true), what .. ": no line: " .. err)
  end
end

T.finish()
