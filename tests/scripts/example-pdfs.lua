-- The examples' PDFs keep what the files kept. examples/images-to-pdf.lua
-- stores PNG, PNM and TIFF pages with Flate and exactly their pixels, bilevel
-- pages with CCITT Group 4 and a JPEG with its own bytes; examples/scan.lua
-- stores bilevel pages with Group 4 and the pages --auto-color keeps in gray
-- or colour with Flate. ImageMagick makes the files; poppler's pdfimages and
-- pdfinfo, qpdf and ImageMagick's compare judge the PDFs.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local P, q = T.path, T.quote
local root = T.here .. "/../.."
local convert = "/usr/bin/convert"

local function example(name, arguments)
  return T.capture("cd " .. q(T.work) .. " && " .. q(T.lumbo) .. " --renderer null --script " ..
                   q(root .. "/examples/" .. name) .. " " .. arguments .. " 2>&1; echo status=$?")
end

-- The images of a PDF in page order, {object number, filter} each:
-- pdfimages lists the images' objects, qpdf shows their dictionaries.
local function pdfImages(pdf)
  local images = {}
  local list = T.capture("pdfimages -list " .. q(P(pdf)))
  for id in list:gmatch("\n%s*%d+%s+%d+%s+image%s+" .. string.rep("%S+%s+", 7) .. "(%d+)") do
    local dictionary = T.capture("qpdf --show-object=" .. id .. " " .. q(P(pdf)))
    images[#images + 1] = {id = id, filter = dictionary:match("/Filter%s*(/%w+)") or "none"}
  end
  return images
end

-- The files: how ImageMagick makes each, and how its page is judged:
-- "pixels" equal in pdfimages' PNG, "samples" (16 bits) equal in the
-- decoded stream, "bytes" the file itself in the PDF, "white" the image
-- flattened onto white (within 1% for rounding).
local files = {
  {"rgb.png", "-seed 3 -size 97x61 plasma: -depth 8 -density 150 -units PixelsPerInch", "/FlateDecode", "pixels"},
  {"gray16.png", "-seed 4 -size 53x40 plasma: -colorspace Gray -depth 16", "/FlateDecode", "samples"},
  {"palette.png", "-seed 5 -size 71x33 plasma: -colors 16 PNG8:palette.png", "/FlateDecode", "pixels"},
  {"gray.pgm", "-seed 6 -size 64x48 plasma: -colorspace Gray -depth 8", "/FlateDecode", "pixels"},
  {"colour.ppm", "-seed 7 -size 45x38 plasma: -depth 8", "/FlateDecode", "pixels"},
  {"bilevel.pbm", "-seed 8 -size 83x57 plasma: -colorspace Gray -threshold 50%", "/CCITTFaxDecode", "pixels"},
  {"g4.tif", "-seed 9 -size 203x101 plasma: -colorspace Gray -threshold 50% -compress Group4",
   "/CCITTFaxDecode", "pixels"},
  {"photo.jpg", "-seed 10 -size 120x90 plasma: -quality 85", "/DCTDecode", "bytes"},
  {"pages.tif", "-seed 11 -size 40x30 plasma: -seed 12 -size 40x30 plasma: -colorspace Gray -depth 8 -compress zip",
   "/FlateDecode", "pixels", 2},
  {"rgba.png", "-seed 13 -size 50x40 plasma: ( -size 50x40 gradient: ) -alpha off -compose CopyOpacity " ..
   "-composite -depth 8", "/FlateDecode", "white"},
}
local inputs, pages = {}, {}
for _, f in ipairs(files) do
  local name, make = f[1], f[2]
  local target = make:find(name, 1, true) and "" or " " .. name
  T.check(T.sh("cd " .. q(T.work) .. " && " .. convert .. " " .. make:gsub("[()]", "\\%0") .. target),
          "ImageMagick makes " .. name)
  inputs[#inputs + 1] = name
  for page = 0, (f[5] or 1) - 1 do
    pages[#pages + 1] = {source = (f[5] and name .. "[" .. page .. "]" or name), filter = f[3], check = f[4]}
  end
end

local output = example("images-to-pdf.lua", "all.pdf " .. table.concat(inputs, " "))
T.check(output:find("status=0\n", 1, true), "images-to-pdf.lua succeeds: " .. output)
local lines, expected = {}, {}
for n in output:gmatch("page (%d+) of " .. #pages .. ": ") do lines[#lines + 1] = n end
for n = 1, #pages do expected[n] = tostring(n) end
T.eq(table.concat(lines, " "), table.concat(expected, " "), "one line per page, in order")
T.qpdfClean(P("all.pdf"), "all.pdf")
T.eq(T.capture("pdfinfo " .. q(P("all.pdf"))):match("Pages:%s*(%d+)"), tostring(#pages), "pages of all.pdf")
-- 97 x 61 pixels at 150 dpi
T.check(T.capture("pdfinfo -f 1 -l 1 " .. q(P("all.pdf"))):find("46.56 x 29.28 pts", 1, true),
        "the first page is as big as its image at 150 dpi")

local images = pdfImages("all.pdf")
T.check(T.sh("cd " .. q(T.work) .. " && pdfimages -png all.pdf decoded && pdfimages -j all.pdf kept"),
        "pdfimages extracts the images")
for i, page in ipairs(pages) do
  local what = "page " .. i .. " (" .. page.source .. ")"
  local image = images[i] or {}
  T.eq(image.filter, page.filter, "filter of " .. what)
  local decoded = P(string.format("decoded-%03d.png", i - 1))
  if page.check == "pixels" then
    T.eq(T.differingPixels(P(page.source), decoded), "0", "pixels of " .. what)
  elseif page.check == "white" then
    T.check(T.sh(convert .. " " .. q(P(page.source)) .. " -background white -flatten -alpha off " ..
                 q(P("flattened.png"))), "ImageMagick flattens " .. page.source)
    T.eq(T.capture("/usr/bin/compare -metric AE -fuzz 1% " .. q(P("flattened.png")) .. " " .. q(decoded) ..
                   " null: 2>&1"):match("^%s*(%S+)"), "0", "pixels of " .. what .. " on white")
  elseif page.check == "samples" then
    -- pdfimages writes 8-bit PNGs; qpdf gives the samples as stored.
    T.eq(T.capture("qpdf --show-object=" .. tostring(image.id) .. " --filtered-stream-data " ..
                   q(P("all.pdf")) .. " | md5sum"),
         T.capture(convert .. " " .. q(P(page.source)) .. " -endian MSB -depth 16 gray:- | md5sum"),
         "16-bit samples of " .. what)
  elseif page.check == "bytes" then
    T.eq(T.readFile(P(string.format("kept-%03d.jpg", i - 1))), T.readFile(P(page.source)),
         "the JPEG's own bytes in " .. what)
  end
end

-- A file that is no image: an error line, status 1, the other pages filed.
T.writeFile(P("junk.png"), "no image here")
output = example("images-to-pdf.lua", "partial.pdf gray.pgm junk.png bilevel.pbm")
T.check(output:find("error: cannot read junk.png", 1, true) and output:find("status=1\n", 1, true),
        "error line and status 1: " .. output)
T.check(output:find("page 2 of 2: bilevel.pbm", 1, true), "the good pages are counted: " .. output)
T.eq(T.capture("pdfinfo " .. q(P("partial.pdf"))):match("Pages:%s*(%d+)"), "2", "the good pages are filed")
output = example("images-to-pdf.lua", "")
T.check(output:find("usage:", 1, true) and output:find("status=1\n", 1, true), "usage and status 1: " .. output)

-- scan.lua: bilevel pages with Group 4; a page --auto-color keeps in gray
-- levels (a gradient) with Flate, not JPEG.
T.check(T.sh("cd " .. q(T.work) .. " && " .. convert .. " -size 300x400 gradient:white-gray40 -depth 8 gradient.png && " ..
             convert .. " -size 300x200 xc:white -fill black -draw 'rectangle 20,20 280,40' " ..
             "-draw 'rectangle 20,60 200,80' text.png"), "scan pages")
output = example("scan.lua", "--auto-color --name=scanned . gradient.png text.png")
T.check(output:find("status=0\n", 1, true), "scan.lua succeeds: " .. output)
local kinds = {}
for n, kind in output:gmatch("page (%d+) of 2 [^\n]* deg  page %d+ x %d+  (%a+)") do kinds[tonumber(n)] = kind end
T.eq(kinds[1] ~= "bw" and kinds[2], "bw", "a gray page and a bilevel one: " .. output)
images = pdfImages("scanned.pdf")
for i = 1, 2 do
  T.eq((images[i] or {}).filter, kinds[i] == "bw" and "/CCITTFaxDecode" or "/FlateDecode", "filter of scanned page " .. i)
end

T.finish()
