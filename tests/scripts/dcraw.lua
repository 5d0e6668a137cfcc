-- Camera raw files from scripts: a DNG made by make_dng.py is read by
-- probing and with the "dcraw:" prefix as 16-bit RGB equal to LibRaw's own
-- development, its preview with "thumb", one laid out with its thumbnail
-- first is developed too, JPEG and TIFF files stay with their own codecs,
-- and a folder with files that crash or hang the raw decoder is read to
-- its end.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Codec, Image = Lumbo.Codec, Lumbo.Image
local P, q = T.path, T.quote
local makeDNG = T.here .. "/../codecs/make_dng.py"

T.check(T.sh("/usr/bin/convert -size 64x48 gradient:green-yellow " .. q(P("preview.jpg"))),
        "preview fixture")
T.check(T.sh("/usr/bin/python3 " .. q(makeDNG) .. " " .. q(P("camera.dng")) ..
             " --orientation 6 --preview " .. q(P("preview.jpg"))), "DNG fixture")

-- LibRaw's development, 16-bit linear, turned upright like ours.
T.check(T.sh("cd " .. q(T.work) .. " && /usr/bin/dcraw_emu -4 -T camera.dng"), "dcraw_emu")

-- Exit status 0 when file 2 is file 1 through the gamma curve, exactly.
local gammaEqual = [[
import subprocess, sys
def samples(f):
    raw = subprocess.run(["/usr/bin/convert", f, "-depth", "16", "-endian", "MSB", "rgb:-"],
                         capture_output=True, check=True).stdout
    return [raw[i] << 8 | raw[i + 1] for i in range(0, len(raw), 2)]
curve = lambda v: int(65535 * (v / 65535) ** 0.45454545454545453)
linear, ours = samples(sys.argv[1]), samples(sys.argv[2])
sys.exit(0 if len(linear) == len(ours) and [curve(v) for v in linear] == ours else 1)
]]

for _, name in ipairs({P("camera.dng"), "dcraw:" .. P("camera.dng")}) do
  local img = Image.new()
  T.eq(Codec.readImage(name, img, "", 0), 1, "read " .. name)
  T.eq(table.concat({img:getWidth(), img:getHeight(), img:getSPP(), img:getBPS()}, " "),
       "48 64 3 16", "geometry " .. name)
  -- Same pixels as LibRaw's after the 1/2.2 curve (applied by the oracle).
  T.check(Codec.writeImage(P("ours.ppm"), img), "write " .. name)
  T.check(T.sh("/usr/bin/python3 -c " .. q(gammaEqual) .. " " .. q(P("camera.dng.tiff")) .. " " ..
               q(P("ours.ppm"))), "pixels " .. name)
end

local thumb = Image.new()
T.eq(Codec.readImage(P("camera.dng"), thumb, "thumb", 0), 1, "thumb read")
T.eq(table.concat({thumb:getWidth(), thumb:getHeight(), thumb:getBPS(), thumb:codecID()}, " "),
     "48 64 8 JPEG", "thumb is the JPEG preview, turned upright")

-- A DNG whose first page is its thumbnail, as cameras lay them out, is
-- developed, not read as the thumbnail by the TIFF codec probed before.
T.check(T.sh("/usr/bin/python3 " .. q(makeDNG) .. " " .. q(P("thumbnail-first.dng")) ..
             " --thumbnail-first"), "thumbnail-first DNG fixture")
local developed = Image.new()
T.eq(Codec.readImage(P("thumbnail-first.dng"), developed, "", 0), 1, "read thumbnail-first DNG")
T.eq(table.concat({developed:getWidth(), developed:getHeight(), developed:getSPP(),
                   developed:getBPS()}, " "),
     "64 48 3 16", "thumbnail-first DNG developed (its thumbnail is 8 x 6 x 8 bits)")

-- Other formats are not claimed: probing reaches their own codecs.
for _, f in ipairs({"plain.jpg", "plain.tif"}) do
  T.check(T.sh("/usr/bin/convert -size 40x30 gradient:red-blue -depth 8 " .. q(P(f))), f)
  local img = Image.new()
  T.eq(Codec.readImage(P(f), img, "", 0), 1, "probe " .. f)
  T.eq(img:getBPS(), 8, f .. " read by its own codec")
  T.eq(Codec.readImage("dcraw:" .. P(f), Image.new(), "", 0), 0, "dcraw: refuses " .. f)
end

-- A folder with a file that crashes LibRaw (a colour filter pattern of 36
-- bytes under a 2 x 2 repeat) and one that keeps it looping (a Phase One
-- header whose directory lies past the end): each read fails with one line
-- naming the file, and nothing else, and the script reads on to the last
-- file.
T.check(T.sh("/usr/bin/python3 " .. q(makeDNG) .. " " .. q(P("crash.dng")) ..
             " --width 24 --height 24 --cfa-pattern-bytes 36"), "crashing fixture")
T.writeFile(P("loop.iiq"), string.rep("\0", 8) .. "IIII\0waR\16" .. string.rep("\0", 47))
local folder = {}
for i, f in ipairs({P("crash.dng"), P("loop.iiq"), P("camera.dng"), P("plain.jpg")}) do
  folder[i] = q(f)
end
local readSize = T.here .. "/read-size.lua"
local reads = T.capture(q(T.lumbo) .. " --renderer null --script " .. q(readSize) .. " " ..
                        table.concat(folder, " ") .. " 2>" .. q(P("read-all.err")))
T.eq(reads, "0\t0\t0\n0\t0\t0\n1\t48\t64\n1\t40\t30\n", "every file of the folder read")
-- Everything on standard error after the start-up's two lines.
local errLines = {}
for line in T.readFile(P("read-all.err")):gmatch("[^\n]+") do
  if line ~= T.lumbo and line ~= "Loading: " .. readSize then errLines[#errLines + 1] = line end
end
T.eq(table.concat(errLines, "\n"),
     "lumbo: read: " .. P("crash.dng") .. ": the camera raw decoder crashed (Segmentation fault)\n" ..
     "lumbo: read: " .. P("loop.iiq") .. ": the camera raw decoder was stopped at its processor time limit",
     "exactly one line for each file the decoder could not read")

T.finish()
