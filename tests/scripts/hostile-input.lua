-- Misuse and unusual input from scripts: decoders bounded by default, huge
-- histogram requests refused, refused pixel specs leave the image alone,
-- objects cannot be passed off as another class by swapping metatables,
-- images read from pipes, PNG transparency kept into PDF, page analyses
-- of images far from a page's shape bounded, and a table of hostile calls
-- run one per process.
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

-- Hostile calls, each in a process of its own (T.runIsolated): a Group 4
-- page's kept strip after the image changed size, the built-in lpeg's
-- repetition counts, fresh surfaces and window buffers, numbers that would
-- wrap, names with a zero byte, and the wrong successes. Each ends in its
-- documented way: the argument error, or a normal return printing what the
-- call gave.
T.check(T.sh("/usr/bin/convert -size 23x13 xc:white -fill black -draw 'rectangle 3,3 10,8' " ..
             "-monochrome -compress Group4 " .. q(P("g4.tif"))), "Group 4 fixture")
local prelude = [[
local Image, Codec, Vectorial = Lumbo.Image, Lumbo.Codec, Lumbo.Vectorial
local function out(...) print("result", ...) end
local function g4()
  local image = Image.new()
  assert(Codec.readImage("g4.tif", image, "", 0) == 1)
  return image
end
-- Whether every sample of an RGBA image is 0 (transparent black).
local function allZero(image)
  for y = 0, image:getHeight() - 1 do
    for x = 0, image:getWidth() - 1 do
      local r, g, b, a = image:pixel(x, y)
      if r ~= 0 or g ~= 0 or b ~= 0 or a ~= 0 then return false end
    end
  end
  return true
end
-- Leaves freed heap full of non-zero bytes, as an earlier job would.
local function dirtyHeap()
  for i = 1, 20 do
    local junk = Image.new(); junk:setImageData(40, 40, 4, 8, string.rep("\171", 6400)); junk:delete()
  end
  collectgarbage()
end
]]
local argumentError = "cannot convert argument"
local hostile = {
  -- A Group 4 page keeps its strip only while the image is that page.
  {"append of a Group 4 page emptied by resize", [[
    local b = Image.new(); b:setImageData(23, 13, 1, 1, string.rep("\0", 39))
    local c = g4(); c:resize(0, 0); b:append(c); out(b:getWidth(), b:getHeight(), c:getHeight())
    c = g4(); c:crop(0, 0, 0, 0); b:append(c); out(b:getWidth(), b:getHeight())
    c = g4(); b:append(c); out(b:getWidth(), b:getHeight())]],
   "result\t23\t13\t0\nresult\t23\t13\nresult\t23\t26"},
  {"a Group 4 page emptied is no page", [[
    local a = g4(); a:resize(0, 0)
    out(a:codecID(), Codec.writeImage("empty1.tif", a), io.open("empty1.tif") == nil)
    a = g4(); a:crop(0, 0, 0, 0)
    out(a:getWidth(), a:getHeight(), Codec.writeImage("empty2.tif", a))
    a = g4(); a:scale(0.01); out(a:getWidth(), a:getHeight(), a:codecID(), a:pixel(0, 0))]],
   "result\tnil\tfalse\ttrue\nresult\t0\t0\tfalse\nresult\t0\t0\tnil"},
  {"a Group 4 page cut to its top rows", [[
    local a = g4(); a:crop(0, 0, 23, 5); out(a:codecID(), a:getHeight(), a:pixel(5, 4), a:pixel(5, 2))
    assert(Codec.writeImage("top.tif", a)); local b = Image.new(); Codec.readImage("top.tif", b, "", 0)
    out(b:getWidth(), b:getHeight(), b:pixel(5, 4))]],
   "result\tnil\t5\t0\t1\nresult\t23\t5\t0"},
  {"a Group 4 page appended to itself", [[
    local a = g4(); a:crop(0, 0, 0, 0); a:append(a); out(a:getWidth(), a:getHeight())
    a = g4(); a:append(a); out(a:getWidth(), a:getHeight())]],
   "result\t0\t0\nresult\t23\t26"},

  -- The linked LPeg sizes its patterns in int arithmetic.
  {"lpeg repetition 2^31 - 1", [[local lpeg = require "lpeg"; local p = lpeg.P "a" ^ 2147483647]],
   "repetition count out of range"},
  {"lpeg repetition -2^31", [[local lpeg = require "lpeg"; local p = lpeg.P "a" ^ -2147483648]],
   "repetition count out of range"},
  {"lpeg repetition of a long pattern", [[local lpeg = require "lpeg"
    local p = lpeg.P(string.rep("a", 100000)) ^ 30000]], "repetition count out of range"},
  {"lpeg pattern of 2^32 + 5 characters", [[local p = (require "lpeg").P(2^32 + 5)]],
   "number out of range for a pattern"},
  {"lpeg pattern of NaN characters", [[local p = (require "lpeg").P(0 / 0) * "x"]],
   "number out of range for a pattern"},
  {"lpeg within its limits", [[local lpeg = require "lpeg"
    out(lpeg.match(lpeg.P "ab" ^ 3, "abababab"), lpeg.match(lpeg.P "a" ^ -2 * -1, "aa"),
        lpeg.match(lpeg.P(3) * lpeg.Carg(1), "abcd", 1, "x"), #tostring(lpeg.P "a" ^ 100000) > 0)]],
   "result\t9\t3\tx\ttrue"},

  -- New surfaces and window buffers start transparent.
  {"a fresh temporary surface", [[
    dirtyHeap()
    local w = Vectorial.new(function() end, 0, 0, 30, 20, true)
    out(allZero(Vectorial.newTemporary(w, 20, 20):toImage()), allZero(w:toImage()))
    dirtyHeap(); w:resize(45, 33); out(allZero(w:toImage()), w:toImage():getWidth())]],
   "result\ttrue\ttrue\nresult\ttrue\t45"},

  -- Numbers that would wrap get the argument error.
  {"page 2^32", [[Codec.readImage("g4.tif", Image.new(), "", 2^32)]], argumentError},
  {"page NaN", [[Codec.readImage("g4.tif", Image.new(), "", 0 / 0)]], argumentError},
  {"page 0.5", [[Image.new():setImageMem(io.open("g4.tif"):read("*a"), "", "", 0.5)]],
   "to whole number"},
  {"setImageData 2^32 + 3 wide", [[Image.new():setImageData(2^32 + 3, 1, 1, 8, "abc")]], argumentError},
  {"crop at NaN", [[g4():crop(0 / 0, 0 / 0, 5, 5)]], argumentError},
  {"mkdir mode 2^40", [[Lumbo.mkdir("made", 2^40)]], argumentError},
  {"a code point of -1", [[Lumbo.Text.new():selectGlyph(-1)]], argumentError},
  {"histogram of 1e308 bins", [[g4():histogram(1e308)]], argumentError},

  -- Names with a zero byte are no names.
  {"names with a zero byte", [[
    out(Lumbo.mkdir("a\0b"), Lumbo.stat("a"), (Lumbo.stat("/\0etc")))
    Lumbo.setenv("LUMBO_A\0B", "x"); out(Lumbo.getenv("LUMBO_A"), (Lumbo.getenv("HOME\0x")))
    out(Codec.writeImage("w\0x.tif", g4()), io.open("w") == nil, Codec.readImage("g4.tif\0x", Image.new(), "", 0))
    out(pcall(Lumbo.dir, "/\0tmp"))]],
   "result\tfalse\tnil\tnil\nresult\tnil\tnil\nresult\tfalse\ttrue\t0\n" ..
   "result\tfalse\tcannot open /: the name holds a zero byte"},

  -- The wrong successes.
  {"setImageData with a swap it cannot do", [[
    local a = Image.new(); a:setImageData(2, 1, 3, 16, string.rep("\1\2", 6))
    local before = a:writeImageMem("raw", 0, "")
    a:setImageData(2, 1, 3, 16, string.rep("\255", 12), true)
    local b = Image.new(); b:setImageData(3, 1, 1, 8, "abc"); b:setImageData(3, 1, 1, 8, "xyz", true)
    out(a:writeImageMem("raw", 0, "") == before, a:getBPS(), b:writeImageMem("raw", 0, ""))]],
   "result\ttrue\t16\tabc"},
  {"a page of 1e308 points", [[
    local d = Lumbo.PDFCodec.new("huge.pdf", "pdf", "t")
    out(d:beginPage(1e308, 1e308), d:beginPage(14401, 10), d:beginPage(14400, 14400), d:delete())
    local wide = Image.new(); wide:setImageData(20000, 1, 1, 8, "")
    out(Codec.writeImage("wide.pdf", wide), io.open("wide.pdf") == nil)]],
   "result\tfalse\tfalse\ttrue\ttrue\nresult\tfalse\ttrue"},
  {"file names of 248 to 255 bytes", [[
    local ok = {}
    for n = 248, 256 do
      ok[#ok + 1] = tostring(Codec.writeImage(string.rep("n", n - 4) .. ".tif", g4()))
    end
    out(table.concat(ok, " "))]],
   "result\ttrue true true true true true true true false"},
  {"raw rows of unknown height from a device", [[
    local a = Image.new(); a:setImageData(100, 0, 1, 8, "")
    out(Codec.readImage("raw:/dev/zero", a, "", 0))
    os.execute("rm -f rows.fifo && mkfifo rows.fifo && (yes > rows.fifo 2>/dev/null &)")
    a:setImageData(100, 0, 1, 8, ""); out(Codec.readImage("raw:rows.fifo", a, "", 0))
    a:setImageData(100, 3, 1, 8, ""); out(Codec.readImage("raw:/dev/zero", a, "", 0), a:getHeight())]],
   "result\t0\nresult\t0\nresult\t1\t3"},
}
T.runIsolated(prelude, hostile, function(want) return not want:find("^result") end)

T.finish()
