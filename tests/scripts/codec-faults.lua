-- Files other programs write, read through build/lumbo: TIFF layouts the
-- reader once misread or stopped at, files it must refuse (in one line
-- naming the file and the reason), and JPEGs whose data cannot be decoded,
-- that djpeg decodes with a warning, or whose Exif orientation sits behind
-- other segments.
--
-- With the words "read <file>" after the usual two arguments the script is
-- the child that the checks run: it reads the file and prints the result.
if arg[3] == "read" then
  local image = Lumbo.Image.new()
  print(Lumbo.Codec.readImage(arg[4], image, "", 0), image:getWidth(), image:getHeight())
  return
end

local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Codec, Image = Lumbo.Codec, Lumbo.Image
local P, q = T.path, T.quote

local function sh(command, what)
  return T.check(T.sh(command), what .. ": " .. command)
end

-- Reads `file` in a child lumbo (its command line after `prefix`): its
-- standard output and its standard error.
local function readInChild(file, prefix)
  local err = P("child.err")
  local out = T.capture((prefix or "") .. q(T.lumbo) .. " --renderer null --script " .. q(arg[0]) ..
                        " " .. q(T.work) .. " " .. q(T.lumbo) .. " read " .. q(file) .. " 2>" ..
                        q(err))
  -- Only the system's own lines (start-up prints what it loads).
  local lines = {}
  for line in (T.readFile(err) or ""):gmatch("[^\n]+") do
    if line:find("^lumbo: ") then lines[#lines + 1] = line .. "\n" end
  end
  return out, table.concat(lines)
end

-- Samples of a file as ImageMagick decodes them against ours, written as PNG.
local function sameAsMagick(file, what)
  local image = Image.new()
  if not T.check(Codec.readImage(file, image, "", 0) == 1, what .. ": read") then return end
  T.check(Codec.writeImage(P("ours.png"), image), what .. ": write PNG")
  T.eq(T.differingPixels(P("ours.png"), file), "0", what .. ": pixels against ImageMagick")
end

-- TIFF: horizontal differencing at 16 bits, gray and RGB, both byte orders.
sh("cd " .. q(T.work) .. " && /usr/bin/convert -size 67x23 -seed 2 plasma:fractal -depth 16 " ..
   "-type TrueColor rgb16.tif && /usr/bin/convert rgb16.tif -colorspace Gray -depth 16 gray16.tif" ..
   " && tiffcp -c zip:2 rgb16.tif rgb16-zip.tif && tiffcp -c lzw:2 gray16.tif gray16-lzw.tif" ..
   " && tiffcp -B -c lzw:2 rgb16.tif rgb16-big.tif", "16-bit fixtures")
for _, name in ipairs({"rgb16-zip.tif", "gray16-lzw.tif", "rgb16-big.tif"}) do
  sameAsMagick(P(name), name)
end

-- YCbCrPositioning on RGB data means nothing and stops nothing.
sh("cd " .. q(T.work) .. " && /usr/bin/convert -size 1x1 xc:'rgb(10,200,30)' -depth 8 " ..
   "-type TrueColor pos.tif && tiffset -s 531 1 pos.tif", "YCbCrPositioning fixture")
sameAsMagick(P("pos.tif"), "RGB with YCbCrPositioning")

-- Associated alpha: straight colours, as ImageMagick gives them (within 1).
T.writeFile(P("assoc.py"), [[
import struct, sys
px = [(100, 50, 25, 128), (64, 0, 0, 64), (10, 20, 30, 255), (0, 0, 0, 0)]
data = b''.join(bytes(p) for p in px)
f = [(256,3,1,2), (257,3,1,2), (258,3,4,8), (262,3,1,2), (273,4,1,16), (277,3,1,4),
     (278,3,1,2), (279,4,1,16), (338,3,1,1)]
out = b'II*\0' + struct.pack('<I', 32) + struct.pack('<4H', 8, 8, 8, 8) + data
out += struct.pack('<H', len(f))
for t, k, n, v in f:
    out += struct.pack('<HHIHH', t, k, n, v, 0) if k == 3 and n == 1 else struct.pack('<HHII', t, k, n, v)
open(sys.argv[1], 'wb').write(out + struct.pack('<I', 0))
]])
sh("/usr/bin/python3 " .. q(P("assoc.py")) .. " " .. q(P("assoc.tif")), "associated alpha fixture")
local assoc = Image.new()
if T.check(Codec.readImage(P("assoc.tif"), assoc, "", 0) == 1, "read associated alpha") then
  T.check(Codec.writeImage(P("assoc.png"), assoc), "associated alpha to PNG")
  local magick = T.capture("/usr/bin/convert " .. q(P("assoc.tif")) .. " -depth 8 txt:- | tail -n +2")
  local ours = T.capture("/usr/bin/convert " .. q(P("assoc.png")) .. " -depth 8 txt:- | tail -n +2")
  local function numbers(text)
    local list = {}
    for line in text:gmatch("[^\n]+") do
      local r, g, b, a = line:match("%((%d+),(%d+),(%d+),(%d+)%)")
      for _, v in ipairs({r, g, b, a}) do list[#list + 1] = tonumber(v) end
    end
    return list
  end
  local m, o = numbers(magick), numbers(ours)
  T.eq(#o, 16, "associated alpha: 16 samples")
  for i = 1, math.min(#m, #o) do
    T.check(math.abs(m[i] - o[i]) <= 1, "associated alpha sample " .. i .. ": " .. o[i] ..
            " against ImageMagick's " .. m[i])
  end
end

-- Refusals: one line naming the file and the reason (the TIFF reader's
-- own line is still followed by the registry's).
sh("cd " .. q(T.work) .. " && /usr/bin/convert -size 16x16 xc:white -depth 8 small.tif && " ..
   "tiffcp -8 small.tif big.tif && /usr/bin/convert -size 40x20 xc:white -fill black " ..
   "-draw 'rectangle 5,5 30,15' -type Bilevel page.pbm && /usr/bin/convert page.pbm png:page.png",
   "refusal fixtures")
-- A raw Group 3 stream: the strip of a Group 3 TIFF without the TIFF.
sh("cd " .. q(T.work) .. " && /usr/bin/convert page.pbm -compress Fax fax.tif && tiffcp -c g3 " ..
   "fax.tif g3.tif", "Group 3 fixture")
local g3 = T.readFile(P("g3.tif"))
local offset, count = T.capture("tiffinfo -s " .. q(P("g3.tif"))):match("0: %[%s*(%d+),%s*(%d+)%]")
T.writeFile(P("raw.g3"), g3:sub(tonumber(offset) + 1, tonumber(offset) + tonumber(count)))
-- PNG with a damaged signature, and one through a line-end conversion.
local png = T.readFile(P("page.png"))
T.writeFile(P("signature.png"), png:sub(1, 1) .. "Q" .. png:sub(3))
T.writeFile(P("crlf.png"), (png:gsub("\r\n", "\n")))
T.check(T.readFile(P("crlf.png")) ~= png, "the PNG signature holds a CR LF")
-- A strip that lies beyond the end of the file.
local strip = T.readFile(P("small.tif"))
local stripAt = T.capture("tiffinfo -s " .. q(P("small.tif"))):match("0: %[%s*(%d+),")
T.check(stripAt, "strip offset of small.tif")
local broken = strip
for at = 1, #strip - 3 do
  -- The StripOffsets entry: tag 273, type LONG or SHORT, count 1.
  if strip:sub(at, at + 1) == "\17\1" and strip:sub(at + 4, at + 7) == "\1\0\0\0" then
    broken = strip:sub(1, at + 7) .. "\0\0\0\127" .. strip:sub(at + 12)
    break
  end
end
T.check(broken ~= strip, "StripOffsets entry found")
T.writeFile(P("gone.tif"), broken)

-- Files of a format whose reader refuses them: its line alone, naming the
-- file, also when the file comes through a pipe ("-"). The JPEG ends inside
-- its first segment, where djpeg warns before it gives up: the reason is
-- enough.
T.writeFile(P("head.bmp"), "BM" .. string.rep("\0", 10))
T.writeFile(P("head.jpg"), "\255\216\255\224\0\16JF")
T.writeFile(P("head.pgm"), "P5\n40 20\n255\n" .. string.rep("\0", 100))
-- TIFF headers whose first IFD lies past the end, or whose IFD table runs
-- past it, and an IFD of a page without width.
T.writeFile(P("far.tif"), "II*\0\0\16\0\0" .. string.rep("\0", 8))
T.writeFile(P("cut.tif"), "II*\0\8\0\0\0\5\0" .. string.rep("\0", 12))
T.writeFile(P("zero.tif"), "II*\0\8\0\0\0\1\0\0\1\3\0\1\0\0\0\0\0\0\0\0\0\0\0")

local refusals = {
  {"big.tif", "lumbo: TIFF: %s: BigTIFF is not supported\n"},
  {"far.tif", "lumbo: TIFF: %s: the first IFD, at 4096, lies beyond the end of the file\n"},
  {"cut.tif", "lumbo: TIFF: %s: the first IFD, at 8, lies beyond the end of the file\n"},
  {"zero.tif", "lumbo: TIFF: %s: ImageWidth zero\n"},
  {"raw.g3", "lumbo: read: %s: no codec recognised the data\n"},
  {"signature.png", "lumbo: read: %s: no codec recognised the data\n"},
  {"crlf.png", "lumbo: read: %s: no codec recognised the data\n"},
  {"gone.tif", "lumbo: TIFF: %s: strip 0 lies beyond the end of the file\n"},
  {"missing.tif", "lumbo: read: %s: No such file or directory\n"},
  {"head.bmp", "lumbo: BMP: %s: truncated file header\n"},
  {"head.jpg", "lumbo: JPEG: %s: JPEG datastream contains no image\n"},
  {"head.pgm", "lumbo: PNM: %s: truncated data\n"},
  {"-", "lumbo: PNM: %s: truncated data\n", "cat " .. q(P("head.pgm")) .. " | "},
}
for _, case in ipairs(refusals) do
  local file = case[1] == "-" and "-" or P(case[1])
  local out, err = readInChild(file, case[3])
  T.eq(out, "0\t0\t0\n", case[1] .. ": read result")
  T.eq(err, case[2]:gsub("%%s", (file:gsub("%%", "%%%%"))), case[1] .. ": message")
end

-- A fax TIFF 2^29 pixels wide is refused at once, with little memory.
T.writeFile(P("wide.py"), [[
import struct, sys
f = [(256,4,1,1 << 29), (257,4,1,60), (258,3,1,1), (259,3,1,4), (262,3,1,0), (273,4,1,8),
     (278,4,1,60), (279,4,1,64)]
out = b'II*\0' + struct.pack('<I', 72) + bytes(64)
out += struct.pack('<H', len(f))
for t, k, n, v in f:
    out += struct.pack('<HHIHH', t, k, n, v, 0) if k == 3 else struct.pack('<HHII', t, k, n, v)
open(sys.argv[1], 'wb').write(out + struct.pack('<I', 0))
]])
sh("/usr/bin/python3 " .. q(P("wide.py")) .. " " .. q(P("wide.tif")), "wide fax fixture")
local out, err = readInChild(P("wide.tif"), "/usr/bin/time -f %M -o " .. q(P("peak")) .. " ")
T.eq(out, "0\t0\t0\n", "wide fax TIFF refused")
T.check(err:find("fax image width 536870912", 1, true), "wide fax TIFF: the reason: " .. err)
local peakKiB = tonumber(T.readFile(P("peak")):match("(%d+)%s*$"))
T.check(peakKiB and peakKiB < 200000, "wide fax TIFF: peak memory " .. tostring(peakKiB) .. " KiB")

-- JPEG: a source of 203 x 117 pixels, tagged to be turned a quarter.
sh("cd " .. q(T.work) .. " && /usr/bin/convert -size 203x117 -seed 7 plasma:fractal -depth 8 " ..
   "src.ppm && /usr/bin/cjpeg -quality 85 src.ppm > plain.jpg && /usr/bin/convert plain.jpg " ..
   "-profile $(ls /usr/share/color/icc/*.icc | head -n 1) icc.jpg && /usr/bin/exiftool -q -n " ..
   "-Orientation=6 -o icc6.jpg icc.jpg", "JPEG fixtures")
-- The Exif segment moved behind the ICC profile, as some cameras write it.
T.eq(T.capture("/usr/bin/python3 " .. q(T.here .. "/../codecs/move_exif.py") .. " " .. q(P("icc6.jpg")) .. " " ..
               q(P("late.jpg"))), "JFIF ICC Exif\n", "Exif behind the ICC profile")
local cut = T.readFile(P("icc6.jpg"))
T.writeFile(P("cut6.jpg"), cut:sub(1, math.floor(#cut * 0.6)))
-- Upright and whole: 117 wide, no partial block row dropped.
for _, name in ipairs({"late.jpg", "cut6.jpg"}) do
  local out = readInChild(P(name))
  T.eq(out, "1\t117\t203\n", name .. ": read upright")
end
-- The turned picture is djpeg's, turned a quarter clockwise.
local late = Image.new()
T.eq(Codec.readImage(P("late.jpg"), late, "", 0), 1, "read late.jpg")
T.check(Codec.writeImage(P("late.png"), late), "late.jpg to PNG")
sh("/usr/bin/djpeg -pnm " .. q(P("late.jpg")) .. " | pamflip -cw > " .. q(P("late-ref.ppm")),
   "djpeg reference")
T.eq(T.differingPixels(P("late.png"), P("late-ref.ppm")), "0", "late Exif: pixels as djpeg's")

-- No quantisation table: no picture, no PDF, and the reason in words.
local plain = T.readFile(P("plain.jpg"))
local noTables = plain
repeat
  local at = noTables:find("\255\219", 1, true)
  if at then
    local length = noTables:byte(at + 2) * 256 + noTables:byte(at + 3)
    noTables = noTables:sub(1, at - 1) .. noTables:sub(at + 2 + length)
  end
until not at
T.writeFile(P("nodqt.jpg"), noTables)
local reason = "Quantization table 0x00 was not defined"
T.check(T.capture("/usr/bin/djpeg -pnm " .. q(P("nodqt.jpg")) .. " 2>&1 >/dev/null"):find(reason, 1, true),
        "djpeg refuses the JPEG without tables")
local undecodable = Image.new()
T.eq(Codec.readImage(P("nodqt.jpg"), undecodable, "", 0), 0, "undecodable JPEG refused")
for _, name in ipairs({"nodqt.pdf", "nodqt.png", "again.jpg"}) do
  T.eq(Codec.writeImage(P(name), undecodable), false, name .. " refused")
  T.eq(T.readFile(P(name)), nil, name .. " not written")
end
local out, err = readInChild(P("nodqt.jpg"))
T.eq(out, "0\t0\t0\n", "undecodable JPEG: nothing read")
T.check(err:find("lumbo: JPEG: " .. P("nodqt.jpg") .. ": the data cannot be decoded: " .. reason, 1,
                 true), "undecodable JPEG: the reason: " .. err)

-- Stray bytes before a marker (djpeg warns and decodes): after a change of
-- resolution the coefficients are written again, as JPEG and into a PDF as
-- its own JPEG data, which poppler renders.
T.writeFile(P("stray.jpg"), (plain:gsub("\255\219", "\255\0\0\2\255\219", 1)))
local stray = Image.new()
T.eq(Codec.readImage(P("stray.jpg"), stray, "", 0), 1, "JPEG with stray bytes read")
stray:setResolution(150)
T.check(Codec.writeImage(P("stray-150.jpg"), stray), "JPEG with stray bytes written again")
T.check(Codec.writeImage(P("stray-150.pdf"), stray), "JPEG with stray bytes into a PDF")
T.eq(T.capture("/usr/bin/pdfimages -list " .. q(P("stray-150.pdf")) .. " | awk 'NR > 2 { print $9, $13 }'"),
     "jpeg 150\n", "PDF image: JPEG at 150 dpi")
sh("/usr/bin/djpeg -pnm " .. q(P("stray.jpg")) .. " > " .. q(P("stray-ref.ppm")) .. " 2>/dev/null; " ..
   "cd " .. q(T.work) .. " && /usr/bin/pdfimages -j stray-150.pdf stray-pdf && " ..
   "/usr/bin/pdftoppm -r 150 -singlefile stray-150.pdf stray-page 2>/dev/null",
   "the stray-bytes JPEG: djpeg's pixels, the PDF's JPEG, poppler's page")
T.eq(T.differingPixels(P("stray-150.jpg"), P("stray-ref.ppm")), "0", "stray bytes: JPEG pixels")
T.eq(T.differingPixels(P("stray-pdf-000.jpg"), P("stray-ref.ppm")), "0", "stray bytes: PDF pixels")

-- Data that ends early still decodes (djpeg warns too) and is passed into
-- a PDF as it is, which poppler renders.
T.writeFile(P("short.jpg"), plain:sub(1, math.floor(#plain * 0.7)))
local short = Image.new()
T.eq(Codec.readImage(P("short.jpg"), short, "", 0), 1, "short JPEG read")
T.check(Codec.writeImage(P("short.pdf"), short), "short JPEG into a PDF")
T.check(T.readFile(P("short.pdf")):find("/DCTDecode", 1, true), "short JPEG passed through")
T.check(T.sh("/usr/bin/pdftoppm -r 72 -singlefile " .. q(P("short.pdf")) .. " " .. q(P("short")) ..
             " 2>/dev/null"), "pdftoppm renders the short JPEG")

T.finish()
