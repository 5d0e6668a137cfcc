-- Lumbo's scan job: straightens sheet-fed scans and files them as one
-- bilevel multi-page TIFF (Group 4) and one PDF.
--
--   lumbo --renderer null --script scan.lua [--strips=N] [--name=NAME] \
--         [--barcodes] [--flatbed] [--auto-rotate] [--auto-color] \
--         <output directory> <scan> [<scan> ...]
--
-- Every page of every input file (JPEG, PNG, TIFF with all its pages, PNM)
-- is deskewed: the page is found on the scanner background, whose first
-- and last N rows (default 16) must show background only, then cut out
-- upright (with --flatbed the page may lie at any angle on a flatbed's lid
-- instead). Nothing printed is cut off: when no page stands out from a
-- darker background, or the page found would leave out something printed
-- on the scan, the whole image is kept and straightened by the skew of its
-- text lines. Negative pages are turned positive; with --auto-rotate pages
-- lying on their side or upside down are stood upright (pages too sparse
-- in text to tell, such as photos or a lone barcode, stay as they lie).
-- The page is converted to gray and cleaned up to bilevel, and goes into
-- <output directory>/NAME.tif (default NAME: scan) and NAME.pdf, one page
-- per image at the image's resolution. When tesseract is installed, each PDF
-- page also gets the page's words as an invisible text layer, so the PDF is
-- searchable. One line per page ("page n of N", the page's label) reports
-- the size and the detected skew; with --barcodes one more line per barcode
-- found on the upright page gives its type, text and position. With
-- --auto-color each page keeps colour or gray levels when it needs them and
-- is bilevel only when that loses nothing. Both files store the pages
-- without loss: Group 4 for bilevel pages, Flate for the others.

-- Line by line, so that the progress shows also in a log or through a pipe.
io.stdout:setvbuf("line")
local Image, Codec, PDFCodec = Lumbo.Image, Lumbo.Codec, Lumbo.PDFCodec

local strips, name, barcodes = 16, "scan", false
local flatbed, autoRotate, autoColor = false, false, false
local here = (arg[0] or ""):match("^(.*)/[^/]*$") or "."
-- Failures end the script with an error, so lumbo's exit status is 1. A
-- mistake on the command line stops the job before it reads anything.
local usage = "usage: scan.lua [--strips=N] [--name=NAME] [--barcodes] [--flatbed] [--auto-rotate]" ..
              " [--auto-color] <output directory> <scan> [<scan> ...]"
local function refuse(problem) error("scan.lua: " .. problem .. "\n" .. usage, 0) end
local rest = dofile(here .. "/options.lua")(arg, {
  switches = {
    barcodes = function() barcodes = true end,
    flatbed = function() flatbed = true end,
    ["auto-rotate"] = function() autoRotate = true end,
    ["auto-color"] = function() autoColor = true end,
  },
  valued = {
    strips = {"N", function(v)
      if not tonumber(v) then return "not a number" end
      strips = math.floor(tonumber(v))
    end},
    name = {"NAME", function(v) name = v end},
  },
}, refuse)
if #rest < 2 then refuse(#rest == 0 and "no output directory and no scan" or "no scan") end
local outdir = table.remove(rest, 1)
local inputs = rest
local problem = dofile(here .. "/output-directory.lua")(outdir)
if problem then error("scan.lua: cannot write into " .. outdir .. ": " .. problem, 0) end

local tiffName, pdfName = outdir .. "/" .. name .. ".tif", outdir .. "/" .. name .. ".pdf"
local tiff = Codec.new(tiffName)
local pdf = PDFCodec.new(pdfName, "pdf", "Lumbo scan.lua")
local pages, failures = 0, 0
local number, total = 0, 0  -- the page being filed, of all the inputs' pages

local function failed(what)
  print("error: " .. what)
  failures = failures + 1
end

-- The page's words as hOCR, read by tesseract from a scratch copy of the
-- page; nil when tesseract is not installed or cannot read it.
local function succeeded(status) return status == 0 or status == true end
local haveTesseract = succeeded(os.execute("command -v tesseract >/dev/null 2>&1"))
local function recognize(page)
  if not haveTesseract then return nil end
  local base = os.tmpname()
  local image, hocr = base .. ".png", base .. ".hocr"
  local text
  -- One thread: tesseract's thread pool only slows it down on a busy machine.
  if Codec.writeImage(image, page) and
     succeeded(os.execute("OMP_THREAD_LIMIT=1 tesseract '" .. image .. "' '" .. base ..
                          "' -l eng hocr >/dev/null 2>&1")) then
    local f = io.open(hocr, "rb")
    if f then
      text = f:read("*a")
      f:close()
    end
  end
  os.remove(base)
  os.remove(image)
  os.remove(hocr)
  return text
end

-- The whole scan turned by `skew` degrees, as deskewApply turns a page,
-- into a frame large enough that nothing is cut off: white where the scan
-- does not reach.
local function straightened(scan, skew)
  local width, height = scan:size()
  local a = math.rad(skew)
  local c, s = math.cos(a), math.sin(a)
  -- The corners in the straightened frame, whose axes run along (c, -s)
  -- and (s, c) in the scan.
  local minI, maxI, minJ, maxJ = math.huge, -math.huge, math.huge, -math.huge
  for _, p in ipairs({{0, 0}, {width, 0}, {0, height}, {width, height}}) do
    local i, j = p[1] * c - p[2] * s, p[1] * s + p[2] * c
    minI, maxI = math.min(minI, i), math.max(maxI, i)
    minJ, maxJ = math.min(minJ, j), math.max(maxJ, j)
  end
  return scan:deskewApply({x = math.floor(minI * c + minJ * s), y = math.floor(-minI * s + minJ * c),
                           width = math.ceil(maxI - minI), height = math.ceil(maxJ - minJ),
                           angle = skew}, false)
end

-- One page: deskew, gray, bilevel, then into both documents.
local function file_page(scan, label)
  local width, height = scan:size()
  local xres, yres = scan:resolution()
  local rect = flatbed and scan:deskewFlatbed() or scan:deskewParameters(strips, strips)
  -- The detections answer with the whole image when they find no page on a
  -- darker background, or none that holds everything printed on the scan
  -- (a white page on white, light text on a black page on black, a photo).
  local whole = rect.x == 0 and rect.y == 0 and rect.width == width and rect.height == height and
                rect.angle == 0
  local skew, byText, turn, page = rect.angle, false, 0
  if whole then
    -- Nothing is cut off; the scan is straightened by the skew of its text
    -- lines when it has enough of them to measure it (a photo has none).
    local quarter, textSkew = scan:autoRotate()
    if autoRotate then turn = quarter end
    if textSkew and math.abs(textSkew) >= 0.1 then
      skew, byText = textSkew, true
      page = straightened(scan, textSkew)
    else
      page = scan:deskewApply(rect, false)
    end
  else
    page = scan:deskewApply(rect, false)
  end
  if not page then return failed(label .. ": the page could not be cut out") end
  page:autoInvert()
  if autoRotate and not whole then turn = page:autoRotate() end
  if turn ~= 0 then page:rotate(turn) end
  local codes = barcodes and page:bardecode("any") or {}
  -- The smallest colour type that keeps the page: "bw", "gray" or colour.
  -- autoColor answers nothing for a colour page, and for pages of fewer
  -- than 8 bits, which hold no colour.
  local kind = "bw"
  if autoColor and page:getBPS() >= 8 then
    kind = page:autoColor() or "colour"
  elseif autoColor and page:getBPS() > 1 then
    kind = "gray"
  end
  -- Lossless in both files; the PDF writer's default for 8-bit pages is JPEG.
  local compression, pdfFilter = "g4", "ccitt"
  if kind == "bw" then
    page:colorspace("gray")
    page:optimize2bw()
    page:colorspace("bw")
  else
    page:colorspace(kind == "gray" and "gray8" or "rgb8")
    compression, pdfFilter = "deflate", "flate"
  end

  local pageWidth, pageHeight = page:size()
  if not tiff:writeMultiImage(page, 0, compression, pages) then
    return failed(label .. ": cannot add the page to " .. tiffName)
  end
  -- A page of the image's size in points; 72 dpi when the file gave none.
  local w = pageWidth * 72 / (xres > 0 and xres or 72)
  local h = pageHeight * 72 / (yres > 0 and yres or 72)
  if not (pdf:beginPage(w, h) and pdf:showImage(page, 0, 0, w, h, 0, pdfFilter)) then
    return failed(label .. ": cannot add the page to " .. pdfName)
  end
  local hocr = recognize(page)
  if hocr then pdf:hocr2pdf(hocr, xres > 0 and xres or 72, yres > 0 and yres or 72) end
  pages = pages + 1
  print(string.format("page %d of %d  %-28s %5d x %-5d %4d dpi  skew %+6.2f deg  page %d x %d",
                      number, total, label, width, height, xres, skew, pageWidth, pageHeight) ..
        (turn ~= 0 and string.format("  turned %d", turn) or "") ..
        (autoColor and "  " .. kind or "") ..
        (whole and "  (whole image kept: no page found that holds all of the scan" ..
                   (byText and "; straightened by its text lines)" or ")") or ""))
  for _, code in ipairs(codes) do
    print(string.format("  barcode %-8s %s at %d,%d", code.type, code.code, code.x, code.y))
  end
  page:delete()
end

-- The pages first, so that every line can say how many are still to come.
local counts = {}
do
  local probe = Image.new()
  for i, file in ipairs(inputs) do
    counts[i] = math.max(Codec.readImage(file, probe, "", 0), 0)
    total = total + counts[i]
  end
  probe:delete()
end

for i, file in ipairs(inputs) do
  local scan = Image.new()
  local count = counts[i]
  if count == 0 then
    failed("cannot read " .. file)
  else
    local base = file:match("([^/]*)$")
    for index = 0, count - 1 do
      number = number + 1
      if Codec.readImage(file, scan, "", index) <= 0 then
        failed("cannot read page " .. index + 1 .. " of " .. file)
      else
        file_page(scan, count > 1 and string.format("%s[%d]", base, index + 1) or base)
      end
    end
  end
  scan:delete()
end

-- Deleting the objects completes both files; they replace older ones only
-- when complete.
if not tiff:delete() then failed("could not complete " .. tiffName) end
if not pdf:delete() then failed("could not complete " .. pdfName) end
print(string.format("%d page(s) filed in %s and %s", pages, tiffName, pdfName))
if failures > 0 or pages == 0 then error(failures .. " failure(s), " .. pages .. " page(s) filed", 0) end
