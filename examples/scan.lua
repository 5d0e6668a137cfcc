-- Lumbo's scan job: straightens sheet-fed scans and files them as one
-- bilevel multi-page TIFF (Group 4) and one PDF.
--
--   lumbo --renderer null --script scan.lua [--strips=N] [--name=NAME] \
--         [--barcodes] [--flatbed] [--auto-rotate] [--auto-color] \
--         <output directory> <scan> [<scan> ...]
--
-- Every page of every input file (JPEG, PNG, TIFF with all its pages, PNM)
-- is laid on white paper where it has transparency, as viewers show it, and
-- deskewed: the page is found on the scanner background, whose first
-- and last N rows (default 16) must show background only, then cut out
-- upright (with --flatbed the page may lie at any angle on a flatbed's lid
-- instead). Nothing printed is cut off: when no page stands out from a
-- darker background, or the page found would leave out something printed
-- on the scan, the whole image is kept and straightened by the skew of its
-- text lines; a page whose edge leans half a degree or more against text
-- lines that agree is cut out along the lines, in a frame that holds all
-- of it. Negative pages are turned positive; with --auto-rotate pages
-- lying on their side or upside down are stood upright (pages too sparse
-- in text to tell, such as photos or a lone barcode, stay as they lie).
-- The page is converted to gray (on paper of a strong colour, from the
-- channel the paper reflects best) and cleaned up to bilevel, checked against
-- the page: where the bilevel page would lose the text, thin it to broken
-- strokes, break faint handwriting or pencil into fragments beside darker
-- print, leave text printed light white (all of it, or a patch such as gray
-- headings or a stamp) or turn the paper black, it is
-- made against the paper's level instead, or kept gray, and its line says
-- so. It goes into
-- <output directory>/NAME.tif (default NAME: scan) and NAME.pdf, one page
-- per image at the image's resolution. When tesseract is installed, each PDF
-- page also gets the page's words as an invisible text layer, so the PDF is
-- searchable. One line per page ("page n of N", the page's label) reports
-- the size and the detected skew (and a missing resolution, for which the
-- bilevel step assumes 300 dpi); with --barcodes one more line per barcode
-- found on the upright page gives its type, text and position. With
-- --auto-color each page keeps colour or gray levels when it needs them and
-- is bilevel only when that loses nothing. Both files store the pages
-- without loss: Group 4 for bilevel pages, Flate for the others.
--
-- The two files hold the same pages: both are written under temporary
-- names and replace older ones together, only when both are complete. A
-- file that cannot be written (a full disk) stops the job, and both older
-- files stay; Ctrl-C stops it the same way, also while tesseract runs. A
-- page whose words tesseract could not read is filed without a text layer
-- and its line says so. Any failure ends the job with status 1.
--
-- A job that brings its own pages (scan-sane.lua) loads this file and
-- calls it with a table: `pages`, a function giving the next page (an
-- Image, which the job deletes, and its label) or nothing at the end, and
-- `refuse`, which stops on a mistake on the command line with that job's
-- usage. The command line in `arg` then holds the options and the output
-- directory only.

-- Line by line, so that the progress shows also in a log or through a pipe.
io.stdout:setvbuf("line")
local caller = ...
local Image, Codec, PDFCodec = Lumbo.Image, Lumbo.Codec, Lumbo.PDFCodec

local strips, name, barcodes = 16, "scan", false
local flatbed, autoRotate, autoColor = false, false, false
local here = (arg[0] or ""):match("^(.*)/[^/]*$") or "."
-- Failures end the script with an error, so lumbo's exit status is 1. A
-- mistake on the command line stops the job before it reads anything.
local usage = "usage: scan.lua [--strips=N] [--name=NAME] [--barcodes] [--flatbed] [--auto-rotate]" ..
              " [--auto-color] <output directory> <scan> [<scan> ...]"
local function refuse(problem)
  if caller then caller.refuse(problem) end
  error("scan.lua: " .. problem .. "\n" .. usage, 0)
end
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
if caller then
  if #rest ~= 1 then refuse(#rest == 0 and "no output directory" or "one output directory only") end
elseif #rest < 2 then
  refuse(#rest == 0 and "no output directory and no scan" or "no scan")
end
local outdir = table.remove(rest, 1)
local inputs = rest
local problem = dofile(here .. "/output-directory.lua")(outdir)
if problem then error("scan.lua: cannot write into " .. outdir .. ": " .. problem, 0) end

local tiffName, pdfName = outdir .. "/" .. name .. ".tif", outdir .. "/" .. name .. ".pdf"
local tiff = Codec.new(tiffName)
local pdf = PDFCodec.new(pdfName, "pdf", "Lumbo scan.lua")
local pages, failures = 0, 0
local number, total = 0, nil  -- the page being filed, of all pages when known
local unread = 0  -- pages filed without the text layer tesseract could not make
local broken = false  -- a file could not take a page: neither will be replaced

local function failed(what)
  print("error: " .. what)
  failures = failures + 1
end

-- The page's words as hOCR from tesseract: nil when tesseract is not
-- installed, false when it could not read this page. The page goes to
-- tesseract through a scratch file that the shell removes once it has it
-- open, and the hOCR comes back through a pipe: nothing is left in /tmp
-- however the job ends. Not os.execute: system() makes lumbo ignore Ctrl-C
-- while tesseract runs, and the job went on without the page's words. A
-- pipe's reader stops with lumbo on Ctrl-C, and lumbo then removes its
-- temporary files and keeps the older documents. One thread: tesseract's
-- thread pool only slows it down on a busy machine.
local haveTesseract = os.execute("command -v tesseract >/dev/null 2>&1") == 0
local function recognize(page)
  if not haveTesseract then return nil end
  local png = page:writeImageMem("png", 0, "")
  local scratch = png and os.tmpname()
  local file = scratch and io.open(scratch, "wb")
  local text
  if file then
    local written = file:write(png)
    if file:close() and written then
      local pipe = io.popen("exec <'" .. scratch .. "' 2>/dev/null && rm -f '" .. scratch ..
                            "' && OMP_THREAD_LIMIT=1 tesseract stdin stdout -l eng hocr")
      if pipe then
        text = pipe:read("*a")
        pipe:close()
      end
    end
  end
  if scratch then os.remove(scratch) end
  return text ~= nil and text:find("ocr_page", 1, true) ~= nil and text
end

-- The weights (in percent of red, green and blue) that make a colour scan
-- gray. On paper of a strong colour, dark ink stands out most in the
-- channel the paper reflects best, and the usual weights, led by green, can
-- flatten it: typing on pink paper came out as specks and was filed so.
-- Where the channels' middle levels lie more than 60 apart and the usual
-- weights would spread the page's levels (5th to 95th percentile) under
-- half as far as that channel does, the page is read in that channel alone.
local function grayWeights(scan)
  local usual = {30, 59, 11}
  local channels = {scan:histogram(256)}
  if #channels < 3 then return unpack(usual) end
  -- The level below which `share` of a channel's pixels lie.
  local function percentile(counts, total, share)
    local sum = 0
    for level = 0, 255 do
      sum = sum + counts[level]
      if sum >= share * total then return level end
    end
    return 255
  end
  local middle, spread = {}, {}
  for c = 1, 3 do
    local counts, total = channels[c], 0
    for level = 0, 255 do total = total + counts[level] end
    middle[c] = percentile(counts, total, 0.5)
    spread[c] = percentile(counts, total, 0.95) - percentile(counts, total, 0.05)
  end
  local lightest = 1
  for c = 2, 3 do if middle[c] > middle[lightest] then lightest = c end end
  local darkest = math.min(middle[1], middle[2], middle[3])
  local weighed = (usual[1] * spread[1] + usual[2] * spread[2] + usual[3] * spread[3]) / 100
  if middle[lightest] - darkest <= 60 or 2 * weighed >= spread[lightest] then
    return unpack(usual)
  end
  local alone = {0, 0, 0}
  alone[lightest] = 100
  return unpack(alone)
end

-- The corners of `rect` in the scan: its frame's axes run along (c, -s)
-- and (s, c) from its corner (x, y), as deskewApply cuts it out.
local function corners(rect)
  local a = math.rad(rect.angle)
  local c, s = math.cos(a), math.sin(a)
  local points = {}
  for _, k in ipairs({{0, 0}, {rect.width, 0}, {0, rect.height}, {rect.width, rect.height}}) do
    points[#points + 1] = {rect.x + k[1] * c + k[2] * s, rect.y - k[1] * s + k[2] * c}
  end
  return points
end

-- The rectangle turned by `skew` degrees that holds all of `points`: nothing
-- within them is cut off, white where it reaches beyond the scan.
local function framing(points, skew)
  local a = math.rad(skew)
  local c, s = math.cos(a), math.sin(a)
  local minI, maxI, minJ, maxJ = math.huge, -math.huge, math.huge, -math.huge
  for _, p in ipairs(points) do
    local i, j = p[1] * c - p[2] * s, p[1] * s + p[2] * c
    minI, maxI = math.min(minI, i), math.max(maxI, i)
    minJ, maxJ = math.min(minJ, j), math.max(maxJ, j)
  end
  return {x = math.floor(minI * c + minJ * s), y = math.floor(-minI * s + minJ * c),
          width = math.ceil(maxI - minI), height = math.ceil(maxJ - minJ), angle = skew}
end

-- The whole scan turned by `skew` degrees.
local function straightened(scan, skew)
  local width, height = scan:size()
  return framing({{0, 0}, {width, 0}, {0, height}, {width, height}}, skew)
end

-- The gray page made bilevel without losing it: stretched and cut at a fixed
-- level, or, where that loses, thins or breaks the text (faint typing,
-- pencil, faded print, text printed light, text where a page lit unevenly
-- is brightest, faint handwriting beside darker print, gray headings or a
-- stamp lighter than the rest) or turns the paper black (dark, coloured or
-- textured paper, a white frame around a straightened page, a shadow over
-- part of the page with the text in it), cut at the level of the paper
-- around each part; where both would lose it, the page stays gray. Where
-- both thin the marks alike and lose nothing graver (the check tells the
-- gravest loss), their strokes are narrower than their blur (a small or
-- soft scan) and no text is lost: the fixed level stands, as long as it
-- keeps a third of the marks; below that the letters fall apart into specks
-- (light print on a soft photo of a receipt, the names handwritten on a
-- census form at 0.29 of its marks) and the page stays gray. A fixed level
-- that keeps the page may still thin it short of the check's limits: thin
-- type on the darker part of a page, blurred or small print, pale thermal
-- or dot-matrix print, broken into fragments while half of the marks stay
-- black. Where the paper's level keeps the page too, with 1.2 times as
-- much of its marks, it is filed so: of 106 real pages so changed, judged
-- blind, 61 came out better, 35 the same and 10 worse (the counters of
-- small or typed print filled in, show-through kept), and tesseract read
-- 12 in 100 more of their words with confidence. Each try works in
-- place, so `again` makes the page once more. Returns the page to file,
-- its kind and a note for the page's line.
local function bilevel(page, again)
  local kept, loss, share = page:bilevel("stretch")
  -- The paper's level tries a page made anew; the fixed level's stays until
  -- one is chosen (at 1 bit, an eighth of the gray page), so that it need
  -- not be made a third time.
  local function byPaper()
    local paper = again()
    paper:colorspace("gray")
    return paper, paper:bilevel("paper")
  end
  local function keep(chosen, other)
    other:delete()
    return chosen
  end
  if kept then
    -- Where the fixed level keeps nine tenths of the marks or more, the
    -- paper's level is not tried: on 690 real pages it kept at most 1.18
    -- times as much there. None of them kept passes only where the marks
    -- are too few for the check to weigh: no ratio to tell.
    if share >= 0.9 or share == 0 then return page, "bw", "" end
    local paper, paperKept, _, paperShare = byPaper()
    if paperKept and paperShare >= 1.2 * share then
      return keep(paper, page), "bw",
             string.format("  (made bilevel by the paper's level: it keeps %.1f times the marks " ..
                           "of a fixed level)", paperShare / share)
    end
    return keep(page, paper), "bw", ""
  end
  local paper, paperKept, paperLoss, paperShare = byPaper()
  if paperKept then
    return keep(paper, page), "bw", "  (made bilevel by the paper's level: at a fixed level " .. loss .. ")"
  end
  if loss == "the text is thinned" and paperLoss == loss and paperShare < 1.25 * share and
     share >= 1 / 3 then
    return keep(page, paper), "bw", ""
  end
  page:delete()
  paper:delete()
  local gray = again()
  gray:colorspace("gray")
  return gray, "gray", "  (kept gray: in black and white " .. loss .. ")"
end

-- A scan with transparency (a page exported with a transparent ground) laid
-- on white paper, as viewers and the PDF writer show it: converting it to
-- gray or colour drops the transparency, and a transparent ground stored
-- as black would turn the whole page black. Nothing when memory runs out.
local function onWhite(scan)
  local width, height = scan:size()
  local paper = Image.new()
  paper:setImageData(1, 1, 3, 8, "\255\255\255")
  if not paper:resize(width, height) then
    paper:delete()
    return nil
  end
  local whole = Lumbo.Path.new()
  whole:rect(0, 0, width, height)
  paper:color(1, 1, 1, 1)
  paper:fillPath(whole)
  paper:fillPathImage(whole, scan, 1, nil, false)
  paper:setResolution(scan:resolution())
  return paper
end

-- One page: deskew, gray, bilevel, then into both documents.
local function file_page(scan, label)
  local width, height = scan:size()
  local xres, yres = scan:resolution()
  -- A resolution that makes the page larger than any PDF page (200 inches
  -- a side) is none a scanner gives: some files give pixels per metre or
  -- per centimetre as if per inch. The page is taken as one without.
  local unusable
  if (xres > 0 and width / xres > 200) or (yres > 0 and height / yres > 200) then
    unusable = xres
    scan:setResolution(0, 0)
    xres, yres = 0, 0
  end
  local rect = flatbed and scan:deskewFlatbed() or scan:deskewParameters(strips, strips)
  -- The detections answer with the whole image when they find no page on a
  -- darker background, or none that holds everything printed on the scan
  -- (a white page on white, light text on a black page on black, a photo).
  local whole = rect.x == 0 and rect.y == 0 and rect.width == width and rect.height == height and
                rect.angle == 0
  local skew, byText, turn = rect.angle, false, 0
  if whole then
    -- Nothing is cut off; the scan is straightened by the skew of its text
    -- lines when it has enough of them to measure it (a photo has none).
    local quarter, textSkew = scan:autoRotate()
    if autoRotate then turn = quarter end
    if textSkew and math.abs(textSkew) >= 0.1 then
      skew, byText = textSkew, true
      rect = straightened(scan, textSkew)
    end
  end
  -- A page filed in black and white is cut out of the scan in gray: a third
  -- of the work and of the memory of a colour cut-out. The weights are
  -- colorspace("gray")'s but on paper of a strong colour (grayWeights);
  -- it is not called itself, as on a scan read from a JPEG it would
  -- transform the compressed data and decode it again.
  if not autoColor and scan:getBPS() == 8 and scan:getSPP() >= 3 then
    scan:colorspaceRGB8ToGray8(grayWeights(scan))
  end
  -- The page cut out of the scan along `rect`, positive; nil if it cannot be.
  local function cut()
    local p = scan:deskewApply(rect, false)
    if p then p:autoInvert() end
    return p
  end
  local page = cut()
  if not page then return failed(label .. ": the page could not be cut out") end
  if not whole then
    -- The page's edge may lie at another angle than its print (a book
    -- block's slanted edge, a page cut askew): where enough text lines
    -- agree that the page still leans by half a degree or more, they
    -- outrank the edge, and the page is cut out again along them, in the
    -- frame that holds all of the page found: turned about its corner, it
    -- would cut off its far corners (a running head, at 12 degrees). The
    -- lines are read with the orientation.
    local quarter, textSkew = page:autoRotate()
    if autoRotate then turn = quarter end
    if textSkew and math.abs(textSkew) >= 0.5 then
      skew = rect.angle + textSkew
      rect, byText = framing(corners(rect), skew), true
      page:delete()
      page = cut()
      if not page then return failed(label .. ": the page could not be cut out") end
    end
  end
  if turn ~= 0 then page:rotate(turn) end
  -- The same page once more, for a second try at making it bilevel.
  local function again()
    local p = cut()
    if not p then error(label .. ": the page could not be cut out again", 0) end
    if turn ~= 0 then p:rotate(turn) end
    return p
  end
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
  local compression, pdfFilter, how = "g4", "ccitt", ""
  if kind == "bw" then
    page:colorspace("gray")
    page, kind, how = bilevel(page, again)
  else
    page:colorspace(kind == "gray" and "gray8" or "rgb8")
  end
  if kind ~= "bw" then compression, pdfFilter = "deflate", "flate" end

  -- A page that either file could not take leaves the two files unequal:
  -- the job stops, and neither replaces an older one.
  local pageWidth, pageHeight = page:size()
  if not tiff:writeMultiImage(page, 0, compression, pages) then
    broken = true
    return failed(label .. ": cannot add the page to " .. tiffName)
  end
  -- A page of the image's size in points; 72 dpi when the file gave none.
  local w = pageWidth * 72 / (xres > 0 and xres or 72)
  local h = pageHeight * 72 / (yres > 0 and yres or 72)
  if not (pdf:beginPage(w, h) and pdf:showImage(page, 0, 0, w, h, 0, pdfFilter)) then
    broken = true
    return failed(label .. ": cannot add the page to " .. pdfName)
  end
  local hocr = recognize(page)
  if hocr then pdf:hocr2pdf(hocr, xres > 0 and xres or 72, yres > 0 and yres or 72) end
  if hocr == false then unread = unread + 1 end
  pages = pages + 1
  print((total and string.format("page %d of %d", number, total) or "page " .. number) ..
        string.format("  %-28s %5d x %-5d %4d dpi  skew %+6.2f deg  page %d x %d",
                      label, width, height, unusable or xres, skew, pageWidth, pageHeight) ..
        (turn ~= 0 and string.format("  turned %d", turn) or "") ..
        (autoColor and "  " .. kind or "") ..
        (whole and "  (whole image kept: no page found that holds all of the scan" ..
                   (byText and "; straightened by its text lines)" or ")") or
                   (byText and "  (straightened by its text lines, not by the page's edge)" or "")) ..
        how ..
        (unusable and string.format("  (resolution of %d dpi unusable: analysed at 300 dpi)", unusable) or
         xres > 0 and "" or "  (no resolution: analysed at 300 dpi)") ..
        (hocr == false and "  no text layer: tesseract could not read the page" or ""))
  for _, code in ipairs(codes) do
    print(string.format("  barcode %-8s %s at %d,%d", code.type, code.code, code.x, code.y))
  end
  page:delete()
end

-- The pages: the caller's, or every page of the files on the command
-- line, counted first so that every line can say how many are to come.
local nextPage = caller and caller.pages
if not caller then
  local counts = {}
  total = 0
  local probe = Image.new()
  for i, file in ipairs(inputs) do
    counts[i] = math.max(Codec.readImage(file, probe, "", 0), 0)
    total = total + counts[i]
  end
  probe:delete()
  nextPage = coroutine.wrap(function()
    for i, file in ipairs(inputs) do
      local base = file:match("([^/]*)$")
      if counts[i] == 0 then failed("cannot read " .. file) end
      for index = 0, counts[i] - 1 do
        local scan = Image.new()
        if Codec.readImage(file, scan, "", index) <= 0 then
          number = number + 1
          failed("cannot read page " .. index + 1 .. " of " .. file)
          scan:delete()
        else
          coroutine.yield(scan, counts[i] > 1 and string.format("%s[%d]", base, index + 1) or base)
        end
      end
    end
  end)
end

-- A page the caller cannot give (a scanner that fails) ends the pages; the
-- pages filed until then are kept.
while not broken do
  local ok, scan, label = pcall(nextPage)
  if not ok then
    failed(tostring(scan))
    break
  end
  if not scan then break end
  number = number + 1
  if scan:getSPP() == 4 then
    local paper = onWhite(scan)
    scan:delete()
    scan = paper
  end
  if not scan then
    failed(label .. ": out of memory to lay the page on white paper")
  else
    -- A page that stopped half way may be in one file and not the other.
    local filed, problem = pcall(file_page, scan, label)
    if not filed then
      failed(label .. ": " .. tostring(problem))
      broken = true
    end
    scan:delete()
  end
end

-- Both files are completed under their temporary names first; only when
-- both are whole do they replace the older ones, together.
local tiffFiled, pdfFiled = false, false
if not broken and tiff:finish() and pdf:finish() then
  tiffFiled = tiff:delete()
  if tiffFiled then pdfFiled = pdf:delete() end
end
if not pdfFiled then
  tiff:discard()
  pdf:discard()
end
if pdfFiled then
  print(string.format("%d page(s) filed in %s and %s", pages, tiffName, pdfName) ..
        (unread > 0 and string.format(", %d without a text layer", unread) or ""))
elseif tiffFiled then
  print(string.format("%d page(s) filed in %s only: %s is as it was", pages, tiffName, pdfName))
else
  print(string.format("nothing filed: %s and %s are as they were", tiffName, pdfName))
end
if failures > 0 or unread > 0 or not pdfFiled then
  error(failures .. " failure(s), " .. unread .. " page(s) without a text layer, " ..
        (pdfFiled and pages or 0) .. " page(s) filed", 0)
end
