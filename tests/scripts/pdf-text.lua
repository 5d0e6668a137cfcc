-- The text side of PDFCodec, judged by independent tools: a page with known
-- text rendered at 300 dpi by ImageMagick and read by tesseract; its hOCR
-- becomes the invisible text layer over the page image (pdftotext finds the
-- words where tesseract saw them, qpdf finds no fault, pdffonts lists only
-- standard Type 1 fonts) and txt, HTML and RTF documents (the same words as
-- tesseract's own text; Python's html.parser and unrtf read them). Text
-- written with showText in Greek, Cyrillic and symbols comes back from
-- pdftotext as written.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Image, Codec, PDFCodec = Lumbo.Image, Lumbo.Codec, Lumbo.PDFCodec
local P, q = T.path, T.quote
local oracle = "/usr/bin/python3 " .. q(T.here .. "/text_oracles.py") .. " "

for _, tool in ipairs({"/usr/bin/convert", "/usr/bin/tesseract", "/usr/bin/pdftotext",
                       "/usr/bin/pdffonts", "/usr/bin/qpdf", "/usr/bin/unrtf"}) do
  if not T.sh("test -x " .. tool) then error("missing test tool " .. tool, 0) end
end

local function words(command)
  local list = {}
  for word in T.capture(command):gmatch("%S+") do list[#list + 1] = word end
  return table.concat(list, " ")
end

-- The page: three paragraphs at 300 dpi.
local DPI, W, H = 300, 2480, 1400
local page = P("page.png")
T.check(T.sh("/usr/bin/convert -size " .. W .. "x" .. H .. " xc:white -font DejaVu-Sans " ..
             "-pointsize 44 -fill black " ..
             "-annotate +200+200 'Scanned pages become searchable' " ..
             "-annotate +200+270 'when their words are laid over' " ..
             "-annotate +200+340 'the image as invisible text.' " ..
             "-annotate +200+560 'Quartz judge, vow my big sphinx!' " ..
             "-annotate +200+780 'Prices: 12.50 and 99 (net).' " ..
             "-density 300 -units PixelsPerInch " .. q(page)), "page rendered")
-- One thread: tesseract's thread pool crawls on a busy machine.
local tesseract = "OMP_THREAD_LIMIT=1 tesseract " .. q(page) .. " "
T.check(T.sh(tesseract .. q(P("ocr")) .. " -l eng hocr >/dev/null 2>&1") and
        T.sh(tesseract .. q(P("plain")) .. " -l eng >/dev/null 2>&1"), "tesseract read the page")
local hocr = assert(T.readFile(P("ocr.hocr")), "no hOCR")
local ocrWords = words("cat " .. q(P("plain.txt")))
T.check(ocrWords:find("searchable", 1, true), "tesseract's words: " .. ocrWords)

-- The text layer over the page image.
local img = Image.new()
T.check(Codec.readImage(page, img, "", 0) > 0, "page read")
local pw, ph = W * 72 / DPI, H * 72 / DPI
local layered = P("layered.pdf")
local doc = PDFCodec.new(layered, "pdf", "pdf-text test")
T.eq(doc:hocr2pdf(hocr, DPI, DPI), false, "hocr2pdf before a page")
doc:beginPage(pw, ph)
doc:showImage(img, 0, 0, pw, ph, 80, "")
T.eq(doc:hocr2pdf(hocr, DPI, DPI), true, "hocr2pdf")
doc:delete()
T.qpdfClean(layered, "text layer")
T.eq(words("pdftotext " .. q(layered) .. " -"), ocrWords, "pdftotext finds tesseract's words")
T.eq(T.capture(oracle .. "bbox " .. q(P("ocr.hocr")) .. " " .. q(layered) .. " " .. DPI .. " 4"), "",
     "word boxes within 4 points of tesseract's")
local fonts = T.capture("pdffonts " .. q(layered))
local fontLines = 0
for line in fonts:gmatch("[^\n]+") do
  if not line:find("^name") and not line:find("^%-%-") then
    fontLines = fontLines + 1
    T.check(line:match("^(%S+)%s+Type 1%s+%S+%s+no%s+no") and
            line:match("^(Helvetica%S*)") or line:match("^(Courier%S*)"),
            "a standard Type 1 font, not embedded: " .. line)
  end
end
T.check(fontLines >= 1, "pdffonts lists the fonts: " .. fonts)

-- The same hOCR as text documents.
for _, format in ipairs({"txt", "html", "rtf"}) do
  local file = P("ocr." .. format)
  local text = PDFCodec.new(file, format, "pdf-text test")
  T.eq(text:hocr2pdf(hocr, DPI, DPI), true, format .. ": hocr2pdf")
  text:delete()
  local got
  if format == "txt" then
    got = words(oracle .. "words " .. q(file))
  elseif format == "html" then
    got = words(oracle .. "html-words " .. q(file))
  else
    got = words("unrtf --text " .. q(file) .. " 2>/dev/null | grep -v -e '^###' -e '^-----'")
  end
  T.eq(got, ocrWords, format .. ": the words of tesseract's text")
end

-- showText: code points beyond WinAnsiEncoding get codes of their own and
-- a ToUnicode map. poppler gives the no-break space as a blank.
local lines = {"Ελληνικά: αβγδ ΣΩ", "Кириллица: Жук и ёж", "Euro € and\194\160no-break space",
               "Brackets (a) \\ {b} 100%"}
local shown = P("shown.pdf")
doc = PDFCodec.new(shown, "pdf", "pdf-text test")
doc:beginPage(595, 842)
doc:beginText()
for i, line in ipairs(lines) do
  doc:textTo(72, 72 + 24 * i)
  doc:showText(i == 2 and "Courier-Bold" or "Helvetica", line, 14)
end
doc:textTo(72, 300)
doc:showText("Fantasy-Font", "fallback\0hidden", 14)
doc:endText()
doc:delete()
T.qpdfClean(shown, "showText")
local extracted = T.capture("pdftotext -raw -nopgbrk " .. q(shown) .. " -")
T.eq(extracted, table.concat(lines, "\n"):gsub("\194\160", " ") .. "\nfallback\n",
     "pdftotext gives the text back")
fonts = T.capture("pdffonts " .. q(shown))
T.check(not fonts:find("Fantasy", 1, true) and fonts:find("Courier-Bold", 1, true), fonts)

-- Text documents: heads and tails, the PDF methods ignored, RTF page breaks
-- (the page number defaults to the count of hocr2pdf calls).
local empty = P("empty.html")
PDFCodec.new(empty, "html", "x"):delete()
T.eq(T.readFile(empty),
     '<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN"\n' ..
     '"http://www.w3.org/TR/html4/loose.dtd">\n' ..
     '<html><head><meta http-equiv="Content-Type" content="text/html; charset=utf-8">\n' ..
     '</head><body>\n\n</body></html>\n', "html head and tail")
PDFCodec.new(P("empty.txt"), "text", "x"):delete()
T.eq(T.readFile(P("empty.txt")), "", "plain text starts empty")
local plain = PDFCodec.new(P("plain.text"), "plain words", "x")
plain:hocr2pdf("<p title='bbox 1 1 90 30'>any &lt;word&gt;</p>", 300, 300)
plain:delete()
T.eq(T.readFile(P("plain.text")), "any <word>\n", "any other format word is plain text")
local rtf = PDFCodec.new(P("pages.rtf"), "rtf", "x")
rtf:beginPage(100, 100)
rtf:beginText()
rtf:textTo(10, 10)
rtf:showText("Helvetica", "ignored", 10)
rtf:endText()
local line = "<p><span title='bbox 10 10 200 40'>one</span></p>"
rtf:hocr2pdf(line, 300, 300)
rtf:hocr2pdf(line:gsub("one", "two"), 300, 300)
rtf:hocr2pdf(line:gsub("one", "{three}"), 300, 300, 1)
rtf:delete()
T.eq(T.readFile(P("pages.rtf")), "{\\rtf1\\ansi\none\\\n\\page two\\\n\\{three\\}\\\n}\n",
     "rtf pages")

T.finish()
