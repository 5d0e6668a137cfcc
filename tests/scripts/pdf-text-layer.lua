-- The searchable PDF's text layer as search and copy see it. Pages of text
-- in a serif, a sans-serif, a monospaced and a condensed font at 8, 10, 14
-- and 24 pt, and a page of two columns with a word hyphenated at a line
-- end, are drawn by ImageMagick at 300 dpi and read by tesseract; each
-- page's hOCR becomes the text layer over the page image, and every
-- extractor (pdftotext with and without -raw, mutool, Ghostscript) must give
-- back exactly tesseract's words, none split and none joined, with
-- pdftotext's word boxes close to tesseract's (text_oracles.py layer).
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Image, Codec, PDFCodec = Lumbo.Image, Lumbo.Codec, Lumbo.PDFCodec
local P, q = T.path, T.quote

for _, tool in ipairs({"/usr/bin/convert", "/usr/bin/tesseract", "/usr/bin/pdftotext",
                       "/usr/bin/mutool", "/usr/bin/gs", "/usr/bin/qpdf"}) do
  if not T.sh("test -x " .. tool) then error("missing test tool " .. tool, 0) end
end

local DPI, WIDTH = 300, 2480
-- Short words, numbers, punctuation and hyphenated words, short enough for
-- a line of 24 pt monospaced text.
local LINES = {"Invoice number is 4711, due 15.3.", "I am a well-known self-made man.",
               "Is it so? Yes: 3.5% off (net)!"}

-- Draws a page: each piece is {font, pt, x, y, text}, the text's lines
-- 1.3 times its size apart.
local function draw(file, height, pieces)
  local command = {"/usr/bin/convert -size " .. WIDTH .. "x" .. height ..
                   " xc:white -fill black -density " .. DPI}
  for _, p in ipairs(pieces) do
    command[#command + 1] = string.format("-font %s -pointsize %d -interline-spacing %d " ..
                                          "-annotate +%d+%d %s", p[1], p[2],
                                          math.floor(p[2] * DPI / 72 * 0.3), p[3], p[4], q(p[5]))
  end
  command[#command + 1] = "-units PixelsPerInch -density " .. DPI .. " " .. q(file)
  return T.sh(table.concat(command, " "))
end

local pages = {}
for _, font in ipairs({"DejaVu-Serif", "DejaVu-Sans", "DejaVu-Sans-Mono",
                       "DejaVu-Sans-Condensed"}) do
  local pieces, y = {}, 0
  for _, pt in ipairs({8, 10, 14, 24}) do
    for _, line in ipairs(LINES) do
      y = y + math.floor(pt * DPI / 72 * 2)
      pieces[#pieces + 1] = {font, pt, 150, y, line}
    end
  end
  pages[#pages + 1] = {name = font, height = y + 150, pieces = pieces}
end
pages[#pages + 1] = {
  name = "two-columns", height = 900, columns = true, pieces = {
    {"DejaVu-Sans", 10, 150, 200, "Scanned pages become search-\nable when their words are laid\n" ..
                                  "over the image as invisible text.\nA search for a phrase finds it\n" ..
                                  "where the page shows it."},
    {"DejaVu-Sans", 10, 1300, 200, "Each word keeps its place, so\na hit is marked on the image:\n" ..
                                   "no word split, none joined, as\nI see it, 12 of 12 times."},
  },
}

for _, page in ipairs(pages) do
  local base = P(page.name)
  local ok = draw(base .. ".png", page.height, page.pieces) and
             -- One thread: tesseract's thread pool crawls on a busy machine.
             T.sh("OMP_THREAD_LIMIT=1 /usr/bin/tesseract " .. q(base .. ".png") .. " " ..
                  q(base) .. " -l eng hocr >/dev/null 2>&1")
  local hocr = ok and T.readFile(base .. ".hocr")
  if T.check(hocr, page.name .. ": page drawn and read by tesseract") then
    local img = Image.new()
    T.check(Codec.readImage(base .. ".png", img, "", 0) > 0, page.name .. ": page read")
    local w, h = img:size()
    local pw, ph = w * 72 / DPI, h * 72 / DPI
    local doc = PDFCodec.new(base .. ".pdf", "pdf", "pdf-text-layer test")
    doc:beginPage(pw, ph)
    doc:showImage(img, 0, 0, pw, ph, 80, "")
    T.eq(doc:hocr2pdf(hocr, DPI, DPI), true, page.name .. ": hocr2pdf")
    T.eq(doc:delete(), true, page.name .. ": PDF complete")
    img:delete()
    T.qpdfClean(base .. ".pdf", page.name)
    local problems = T.capture("/usr/bin/python3 " .. q(T.here .. "/text_oracles.py") ..
                               " layer " .. q(base .. ".hocr") .. " " .. q(base .. ".pdf") .. " " ..
                               DPI .. (page.columns and " columns" or "") .. " 2>&1")
    T.eq(problems, "", page.name .. ": the text layer gives tesseract's words\n" .. problems)
  end
end

T.finish()
