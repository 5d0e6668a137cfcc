-- The searchable PDF's text layer in languages beyond Western European
-- letters: Polish, Czech, Turkish, German, Greek, Russian and Ukrainian,
-- ligatures and symbols. text_oracles.py writes the hOCR an OCR engine gives for these
-- lines set in DejaVu fonts (ink boxes from FreeType's metrics: words in
-- a sans-serif, a serif, bold and italic at 8 to 24 pt, and a monospaced
-- font boxed character by character, which the layer sets in Courier);
-- every extractor (pdftotext with and without -raw, mutool, Ghostscript's
-- txtwrite) must give back exactly the hOCR's words, with pdftotext's
-- word boxes close to the hOCR's, and find each line as a phrase. MuPDF
-- writes the letters of a ligature instead of the ligature.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local PDFCodec = Lumbo.PDFCodec
local P, q = T.path, T.quote

local FONTS = "/usr/share/fonts/truetype/dejavu/"
for _, tool in ipairs({"/usr/bin/pdftotext", "/usr/bin/mutool", "/usr/bin/gs", "/usr/bin/qpdf",
                       "/usr/bin/python3", FONTS .. "DejaVuSans.ttf"}) do
  if not T.sh("test -e " .. tool) then error("missing test tool " .. tool, 0) end
end

local LINES = {
  "Zażółć gęślą jaźń w Łodzi", "Świętokrzyskie, Śląsk i Wisła",
  "Dvořák píše o řece Vltavě", "Příliš žluťoučký kůň úpěl",
  "İstanbul'da ılık ağır şişe", "Öğretmen Iğdır'da çalışıyor",
  "Größe, Fußgänger, Übermaß", "Ärger auf der Straße",
  "Ελληνικά: Αθήνα, ψυχή, ΣΩΣ", "Ξεσκεπάζω την ψυχοφθόρα",
  "Съешь же ещё этих мягких", "Її їжак ґудзик, Єва",
  "ﬁnde ﬂach Oﬃce eﬄuent", "a → b, x ≥ 5, y ≤ 7, z ≠ 9",
}
local DPI = 300
local text = P("lines.txt")
T.writeFile(text, table.concat(LINES, "\n") .. "\n")
local oracle = "/usr/bin/python3 " .. q(T.here .. "/text_oracles.py") .. " "

-- name, font, size in points, how the hOCR marks the words
local PAGES = {
  {"sans-10", "DejaVuSans.ttf", 10, "words"},
  {"serif-8", "DejaVuSerif.ttf", 8, "words"},
  {"bold-14", "DejaVuSans-Bold.ttf", 14, "strong"},
  {"italic-24", "DejaVuSans-Oblique.ttf", 24, "em"},
  {"mono-characters-10", "DejaVuSansMono.ttf", 10, "chars"},
}

for _, page in ipairs(PAGES) do
  local name, base = page[1], P(page[1])
  local hocr = T.capture(oracle .. "hocr " .. q(FONTS .. page[2]) .. " " .. page[3] .. " " .. DPI ..
                         " " .. page[4] .. " " .. q(text))
  T.writeFile(base .. ".hocr", hocr)
  local doc = PDFCodec.new(base .. ".pdf", "pdf", "pdf-text-languages test")
  doc:beginPage(595, 842)
  T.eq(doc:hocr2pdf(hocr, DPI, DPI), true, name .. ": hocr2pdf")
  T.eq(doc:delete(), true, name .. ": PDF complete")
  T.qpdfClean(base .. ".pdf", name)
  local problems = T.capture(oracle .. "layer " .. q(base .. ".hocr") .. " " .. q(base .. ".pdf") ..
                             " " .. DPI .. " phrases 2>&1")
  T.eq(problems, "", name .. ": the text layer gives the hOCR's words and phrases\n" .. problems)
end
-- The monospaced page is set in Courier, the others in Helvetica.
T.check(T.capture("pdffonts " .. q(P("mono-characters-10.pdf"))):find("\nCourier ", 1, true),
        "the monospaced page in Courier")

T.finish()
