-- examples/scan.lua end to end: the sample scans of tools/make-samples
-- (text pages turned by known angles on a dark background) plus PNG and
-- PNM copies of one of them go through the script; libtiff's tiffinfo,
-- qpdf, pdfinfo and ImageMagick's deskew measure judge the results.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local P, q = T.path, T.quote
local root = T.here .. "/../.."

local DPI = 100
T.check(T.sh(q(root .. "/tools/make-samples") .. " --scan-pages " .. q(T.work) .. " " .. DPI .. " >/dev/null"),
        "make-samples --scan-pages")
T.check(T.sh("cd " .. q(T.work) .. " && /usr/bin/convert scan-1.jpg scan-1.png && /usr/bin/convert scan-2.tif scan-2.pgm"),
        "PNG and PNM copies")
-- PNG keeps dots per metre (3937 for 100 dpi), which may read back as 99
local function sameResolution(dpi) return math.abs(dpi - DPI) <= 1 end

-- the known rotations, by page label
local angles = {}
for line in io.lines(P("angles.txt")) do
  local file, index, angle = line:match("^(%S+) (%d+) (%S+)$")
  angles[file .. ":" .. index] = tonumber(angle)
end
angles["scan-1.png:0"] = angles["scan-1.jpg:0"]
angles["scan-2.pgm:0"] = angles["scan-2.tif:0"]

local inputs = {"scan-1.jpg", "scan-2.tif", "scan-3.tif", "scan-1.png"}
local labels = {"scan-1.jpg:0", "scan-2.tif:0", "scan-3.tif:0", "scan-3.tif:1", "scan-1.png:0"}
local N = #labels
local command = q(T.lumbo) .. " --renderer null --script " .. q(root .. "/examples/scan.lua") ..
                " --name=out " .. q(T.work)
for _, input in ipairs(inputs) do command = command .. " " .. q(P(input)) end
local output = T.capture(command .. " 2>/dev/null; echo status=$?")
T.check(output:find("status=0", 1, true), "scan.lua succeeds: " .. output)

-- one line per page: the detected skew is the negated rotation
local lines = {}
for line in output:gmatch("[^\n]+") do
  if line:find(" dpi ", 1, true) then lines[#lines + 1] = line end
end
T.eq(#lines, N, "one line per page")
for i, label in ipairs(labels) do
  local line = lines[i] or ""
  local skew = tonumber(line:match("skew%s+([%+%-]?[%d%.]+) deg"))
  T.near(skew, -angles[label], 0.1, "detected skew of " .. label .. " (" .. line .. ")")
  T.check(sameResolution(tonumber(line:match("(%d+) dpi")) or 0), "resolution in the line of " .. label)
end

-- the TIFF: N Group 4 pages at the input resolution
local info = T.capture("tiffinfo " .. q(P("out.tif")) .. " 2>&1")
local _, directories = info:gsub("TIFF Directory", "")
local _, group4 = info:gsub("Compression Scheme: CCITT Group 4", "")
local resolutions = 0
for x, y in info:gmatch("Resolution: (%d+), (%d+)") do
  if sameResolution(tonumber(x)) and sameResolution(tonumber(y)) then resolutions = resolutions + 1 end
end
T.eq(directories, N, "TIFF pages")
T.eq(group4, N, "Group 4 pages")
T.eq(resolutions, N, "pages at " .. DPI .. " dpi")
T.check(not info:lower():find("warning", 1, true), "tiffinfo without warnings")

-- the PDF: clean, N pages of A4 size (give or take the pixels cut at the
-- page's edge, and 1% for the PNG's 99 dpi)
local check = T.capture("qpdf --check " .. q(P("out.pdf")) .. " 2>&1")
T.check(check:find("No syntax or stream encoding errors", 1, true), "qpdf --check: " .. check)
local pdfinfo = T.capture("pdfinfo -f 1 -l " .. N .. " " .. q(P("out.pdf")))
T.eq(pdfinfo:match("Pages:%s*(%d+)"), tostring(N), "PDF pages")
for width, height in pdfinfo:gmatch("Page%s+%d+ size:%s*([%d%.]+) x ([%d%.]+) pts") do
  T.check(math.abs(width - 595) < 10 and math.abs(height - 842) < 10, "A4 page: " .. width .. " x " .. height)
end

-- straight after deskew, as ImageMagick measures it
for i = 0, N - 1 do
  local residual = tonumber(T.capture("/usr/bin/convert " .. q(P("out.tif") .. "[" .. i .. "]") ..
                                      " -deskew 40% -format '%[deskew:angle]' info: 2>/dev/null"))
  T.check(residual and math.abs(residual) <= 0.15, "residual skew of page " .. i + 1 .. ": " .. tostring(residual))
end

-- A file that is no image: an error line and status 1, the good page still
-- filed. Names relative to where lumbo was started; a PNM without a
-- resolution makes a page of one point per pixel.
T.writeFile(P("junk.jpg"), "no image here")
output = T.capture("cd " .. q(T.work) .. " && " .. q(T.lumbo) .. " --renderer null --script " ..
                   q(root .. "/examples/scan.lua") .. " --name=partial . junk.jpg scan-2.pgm 2>&1; echo status=$?")
T.check(output:find("error: cannot read junk.jpg", 1, true), "error line for junk: " .. output)
T.check(output:find("status=1", 1, true), "status 1 after an error")
T.check(output:find("scan%-2%.pgm%s+%d+ x %d+%s+0 dpi"), "the PNM page has no resolution")
T.eq(T.capture("tiffinfo " .. q(P("partial.tif")) .. " 2>/dev/null | grep -c 'TIFF Directory'"):match("%d+"), "1",
     "the good page is filed")
local pixels = T.capture("tiffinfo " .. q(P("partial.tif")) .. " 2>/dev/null")
local pw, ph = pixels:match("Image Width: (%d+) Image Length: (%d+)")
T.eq(T.capture("pdfinfo " .. q(P("partial.pdf"))):match("Page size:%s*([^\n]-) pts"), (pw or "?") .. " x " .. (ph or "?"),
     "one point per pixel")
-- Pages that no scanner background frames, and pages whose content must
-- decide: each made by ImageMagick, run through the job on its own.
local function scanJob(name, options, file)
  return T.capture(q(T.lumbo) .. " --renderer null --script " .. q(root .. "/examples/scan.lua") ..
                   " --name=" .. name .. " " .. options .. " " .. q(T.work) .. " " .. q(P(file)) ..
                   " 2>/dev/null; echo status=$?")
end
local function size(file)
  local w, h = T.capture("/usr/bin/identify -format '%w %h' " .. q(file) .. " 2>/dev/null"):match("(%d+) (%d+)")
  return tonumber(w) or 0, tonumber(h) or 0
end
-- A text page at 150 dpi (A5), then `finish` (ImageMagick options).
local function textPage(file, finish, words)
  words = words or "Every line of this page is printed, and every one of them must be filed."
  T.check(T.sh("cd " .. q(T.work) .. " && /usr/bin/convert -size 875x1240 xc:white -font DejaVu-Sans " ..
               "-fill '#1c1c1c' -density 150 -pointsize 9 -annotate +90+120 " ..
               "\"$(seq -f '%02g  " .. words .. "' 1 30)\" " .. finish ..
               " +repage -units PixelsPerInch -density 150 -depth 8 " .. file), "make " .. file)
end
-- The whole scan is filed, straightened: the page at least as large as the
-- scan, the text level as ImageMagick measures it, and the line says so.
local function keptWhole(name, file, output)
  T.check(output:find("status=0", 1, true), file .. " filed: " .. output)
  T.check(output:find("whole image kept", 1, true), "the line of " .. file .. " says the whole image was kept: " .. output)
  local sw, sh = size(P(file))
  local pw, ph = size(P(name .. ".tif"))
  T.check(pw >= sw and ph >= sh, file .. ": every row and column kept (" .. pw .. " x " .. ph .. " of " .. sw .. " x " .. sh .. ")")
end
local function residual(name)
  return tonumber(T.capture("/usr/bin/convert " .. q(P(name .. ".tif")) ..
                            " -deskew 40% -format '%[deskew:angle]' info: 2>/dev/null"))
end

-- A page turned by 2 degrees, white all round: no background darker than
-- the page, so nothing may be cut away; its text lines straighten it.
T.check(T.sh("cd " .. q(T.work) .. " && /usr/bin/convert -size 827x1169 xc:white -font DejaVu-Sans " ..
             "-fill '#1c1c1c' -pointsize 10 -interline-spacing 7 -annotate +75+140 " ..
             "\"$(seq -f '%02g  A white page on a white background, turned a little askew.' 1 32)\" " ..
             "-background white -rotate 2 -units PixelsPerInch -density 100 -type Grayscale " ..
             "-depth 8 white.png"), "white-margin page")
output = scanJob("white", "", "white.png")
keptWhole("white", "white.png", output)
T.check(output:find("skew  %-2%.%d%d deg") and output:find("straightened by its text lines", 1, true),
        "the white page is straightened by its text lines: " .. output)
T.near(residual("white"), 0, 0.2, "residual skew of the white page")

-- A page whose print leans 6 degrees against its edges, on a dark ground,
-- with a black square of 40 x 40 pixels in each corner: found by its edges,
-- it is cut out again along its lines, and all four squares are filed
-- (turned about its corner, the page lost its far corners, where a running
-- head stands). The same with print leaning 4 degrees on a page lying at
-- 20 degrees on a flatbed's lid.
local corners = "+gravity -fill black -draw 'rectangle 12,12 51,51 rectangle 823,12 862,51 " ..
                "rectangle 12,1188 51,1227 rectangle 823,1188 862,1227' "
local leaning = {
  -- name, options, the print's lean, how the page lies
  {"leaning", "", 6, ""},
  {"leaning-flatbed", "--flatbed", 4, "-background 'gray(40)' -rotate 20 "},
}
for _, c in ipairs(leaning) do
  local name, options, lean, lying = c[1], c[2], c[3], c[4]
  textPage(name .. ".png", "-background white -rotate " .. lean .. " -gravity center -extent 875x1240 " ..
           corners .. lying .. "-bordercolor 'gray(40)' -border 60")
  output = scanJob(name, options, name .. ".png")
  T.check(output:find("not by the page's edge", 1, true), name .. " is cut out along its lines: " .. output)
  local squares = 0
  for area in T.capture("/usr/bin/convert " .. q(P(name .. ".tif")) .. " -negate -define " ..
                        "connected-components:verbose=true -connected-components 8 null: 2>/dev/null")
      :gmatch("%d+x%d+%+%d+%+%d+ [%d%.]+,[%d%.]+ (%d+) gray%(255%)") do
    if math.abs(tonumber(area) - 1600) <= 150 then squares = squares + 1 end
  end
  T.eq(squares, 4, "the corner squares of " .. name .. ", filed whole")
end

-- On a flatbed without a dark lid (a white one) the strongest lines are a
-- dark bar at the page's edge and the text block's sides: the whole scan is
-- kept and straightened.
textPage("lidless.png", "-fill black -draw 'rectangle 0,0 30,1240' -background white -rotate 1.5 " ..
         "-bordercolor white -border 40")
output = scanJob("lidless", "--flatbed", "lidless.png")
keptWhole("lidless", "lidless.png", output)
T.near(residual("lidless"), 0, 0.2, "residual skew of the page on a white lid")

-- White letters on a black page lying on a black background: the edges the
-- page finder meets are letters, so every line is kept; the page is filed
-- positive.
textPage("negative.png", "-negate -background black -rotate 1 -bordercolor black -border 60")
output = scanJob("negative", "--auto-rotate", "negative.png")
keptWhole("negative", "negative.png", output)
T.check(not output:find("turned", 1, true), "the negative page is upright: " .. output)
T.check(T.sh("/usr/bin/convert " .. q(P("negative.tif")) .. " -format '%[fx:mean]' info: | awk '{exit !($1 > 0.8)}'"),
        "the negative is filed positive")

-- Pages exported with a transparent ground, whose transparent pixels store
-- black (gray with alpha) or red (colour with alpha): laid on white as
-- viewers show them, they are filed with their text on white paper, where
-- they were filed all black, or with a red ground.
textPage("transparent.png", "-crop 875x420+0+0 -threshold 50% -transparent white -channel RGB -fill black -opaque none +channel")
textPage("tinted.png", "-crop 875x420+0+0 -fuzz 50% -transparent white -background red -alpha background -type TrueColorAlpha")
for _, c in ipairs({{"transparent", ""}, {"tinted", "--auto-color"}}) do
  local name, options = c[1], c[2]
  local flat = P(name .. "-flat.png")
  T.check(T.sh("/usr/bin/convert " .. q(P(name .. ".png")) .. " -background white -flatten " .. q(flat)),
          "flatten " .. name)
  output = scanJob(name, options, name .. ".png")
  T.check(output:find("status=0", 1, true), name .. " filed: " .. output)
  -- As much ink as the page laid on white by ImageMagick, and as light.
  local ink = T.capture("/usr/bin/convert " .. q(P(name .. ".tif")) .. " -colorspace gray -format '%[fx:mean] ' " ..
                        "-write info: +delete " .. q(flat) .. " -colorspace gray -format '%[fx:mean]' info:")
  local filed, oracle = ink:match("(%S+) (%S+)")
  T.near(tonumber(filed), tonumber(oracle), 0.02, name .. ": the filed page's mean level against the page on white")
end

-- Coloured letters on a sheet-fed scan: with --auto-color the page stays
-- colour, without loss, in both files.
textPage("colour.png", "-pointsize 20 -fill '#c01818' -annotate +90+700 'Red letters keep it in colour,' " ..
         "-fill '#2060e0' -annotate +90+780 'and so do blue ones.' " ..
         "-background '#383838' -rotate 1 -bordercolor '#383838' -border 50 -type TrueColor")
output = scanJob("colour", "--auto-color", "colour.png")
T.check(output:find("status=0", 1, true) and output:find("  colour", 1, true), "the colour page stays colour: " .. output)
T.check(not output:find("whole image kept", 1, true), "the colour page is cut out: " .. output)
T.check(T.capture("tiffinfo " .. q(P("colour.tif")) .. " 2>/dev/null"):find("Samples/Pixel: 3", 1, true),
        "the TIFF page is RGB")
local images = T.capture("pdfimages -list " .. q(P("colour.pdf")) .. " 2>/dev/null")
T.check(images:find("%s+rgb%s+3%s+8%s+image"), "the PDF page is RGB, Flate: " .. images)

-- Typing on pink paper, the letters darker than the paper in red alone:
-- the usual gray weights, led by green, leave them 18 levels below the
-- paper, and both cuts lost them (filed gray, all but blank in black and
-- white). Read in red, the channel the paper reflects best, they are filed
-- bilevel with about as much black as red shows ink.
T.check(T.sh("cd " .. q(T.work) .. " && /usr/bin/convert -size 875x1240 'xc:rgb(229,105,147)' " ..
             "-font DejaVu-Sans-Bold -fill 'rgb(165,100,142)' -density 150 -pointsize 11 -interline-spacing 2 " ..
             "-annotate +60+120 \"$(seq -f '%02g  Typing on pink paper: only its red tells it from the paper.' 1 30)\" " ..
             "-seed 4 -attenuate 0.25 +noise Gaussian +repage -units PixelsPerInch -density 150 -depth 8 pink.png"),
        "pink page")
output = scanJob("pink", "", "pink.png")
T.check(output:find("status=0", 1, true) and not output:find("kept gray", 1, true), "the pink page is filed bilevel: " .. output)
local inks = T.capture("/usr/bin/convert " .. q(P("pink.tif")) .. " -format '%[fx:1-mean] ' -write info: +delete " ..
                       q(P("pink.png")) .. " -channel R -separate -threshold 70% -format '%[fx:1-mean]' info:")
local black, red = inks:match("(%S+) (%S+)")
T.near(tonumber(black), tonumber(red), 0.04, "the pink page's black against the ink its red shows")

-- A page holding only a barcode, lying on its side: no text lines to tell
-- its orientation, so --auto-rotate leaves it as it lies.
T.check(T.sh("/usr/bin/zint --barcode=20 --data=LUMBO-4711 --scale=2 -o " .. q(P("symbol.png")) .. " >/dev/null && " ..
             "/usr/bin/convert -size 875x1240 xc:white " .. q(P("symbol.png")) .. " -gravity center -composite " ..
             "-rotate 90 -background '#383838' -bordercolor '#383838' -border 50 +repage -units PixelsPerInch " ..
             "-density 150 -colorspace gray -depth 8 " .. q(P("barcode.png"))), "barcode page")
output = scanJob("barcode", "--auto-rotate --barcodes", "barcode.png")
T.check(output:find("status=0", 1, true) and not output:find("turned", 1, true), "the barcode page is not turned: " .. output)
T.check(output:find("barcode code128%s+LUMBO%-4711"), "the barcode is read: " .. output)
output = T.capture(q(T.lumbo) .. " --renderer null --script " .. q(root .. "/examples/scan.lua") ..
                   " 2>&1; echo status=$?")
T.check(output:find("usage:", 1, true) and output:find("status=1", 1, true), "usage and status 1")

T.finish()
