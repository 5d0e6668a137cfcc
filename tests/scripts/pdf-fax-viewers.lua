-- Group 4 TIFF pages placed in a PDF and drawn by the three viewers users
-- open them with: poppler (pdftoppm), Ghostscript and MuPDF (mutool draw).
-- Each must show every page as we decode it, and say nothing. An unchanged
-- page passes its strip into the PDF only when strict decoders read it as
-- we do; otherwise the page is coded afresh.
--
-- Fixtures: pages coded the way lax encoders code them
-- (tests/codecs/make_g4_strips.py: codes past the row end; rows coded
-- against runs of no pixels, which viewers drop), whose strips must not be
-- passed on; a page of odd codes that every decoder reads alike and pages
-- tiffcp coded, whose strips are. All read as libtiff reads them
-- (tiffcp -c none).
--
-- Corpus: every TIFF of tests/pdf/seeds/g4-viewers, findings and survivors
-- of the fuzzer (tests/pdf/fuzz_g4_viewers.py); a seed named "passed-..."
-- must have its strip passed on, one named "refused-..." must not (a viewer
-- drew that strip otherwise than we decode it). A directory given after the
-- lumbo path is checked instead of fixtures and seeds (the fuzzer's
-- batches); with "passed" after it, only the pages whose strip went into
-- the PDF are drawn, and each is named on a line "passed: <file>".
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Image, Codec, PDFCodec = Lumbo.Image, Lumbo.Codec, Lumbo.PDFCodec
local P, q = T.path, T.quote
local SCALE = 4  -- device pixels per image pixel; samples are taken at block centres
local batch = arg[3]
local corpus = batch or (T.here .. "/../pdf/seeds/g4-viewers")
local passedOnly = arg[4] == "passed"

local function sh(command, what)
  return T.check(T.sh(command), what .. ": " .. command)
end

-- Width, height and samples of binary PGM data (comments allowed).
local function parsePGM(data)
  data = data or ""
  local fields, pos = {}, 1
  while #fields < 4 do
    local _, stop = data:find("^%s*#[^\n]*", pos)
    local word
    if not stop then _, stop, word = data:find("^%s*(%S+)", pos) end
    if not stop then return 0, 0, "" end
    fields[#fields + 1] = word
    pos = stop + 1
  end
  return tonumber(fields[2]), tonumber(fields[3]), data:sub(pos + 1)
end

-- The first pixel where a rendering (SCALE device pixels a pixel) differs
-- from 8-bit gray samples, as "x,y", or nil.
local function firstDifference(file, width, height, samples)
  local w, h, rendered = parsePGM(T.readFile(file))
  if w ~= width * SCALE or h ~= height * SCALE then return "size " .. w .. "x" .. h end
  local half = SCALE / 2
  for y = 0, height - 1 do
    local row = (y * SCALE + half) * w
    for x = 0, width - 1 do
      local got = rendered:byte(row + x * SCALE + half + 1) >= 128
      if got ~= (samples:byte(y * width + x + 1) >= 128) then return x .. "," .. y end
    end
  end
  return nil
end

-- The one strip of a TIFF file, where tiffinfo finds it.
local function strip(file)
  local offset, count = T.capture("tiffinfo -s " .. q(file) .. " 2>/dev/null"):match("0: %[%s*(%d+),%s*(%d+)%]")
  if not offset then return nil end
  return (T.readFile(file) or ""):sub(offset + 1, offset + count)
end

-- Renders every page of a PDF with the three viewers; for each, a function
-- of the page number giving the file of that page, and the viewer's
-- messages (MuPDF's note on its build left out).
local function render(pdf, pages, name)
  local digits = #tostring(pages)
  local viewers = {
    {"pdftoppm", "pdftoppm -gray -r " .. 72 * SCALE .. " " .. q(pdf) .. " " .. q(P(name .. "-poppler")),
     function(page) return P(string.format("%s-poppler-%0" .. digits .. "d.pgm", name, page)) end},
    {"gs", "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pgmraw -r" .. 72 * SCALE ..
           " -sOutputFile=" .. q(P(name .. "-gs-%d.pgm")) .. " " .. q(pdf),
     function(page) return P(name .. "-gs-" .. page .. ".pgm") end},
    {"mutool", "mutool draw -q -c gray -r " .. 72 * SCALE .. " -o " .. q(P(name .. "-mupdf-%d.pgm")) ..
               " " .. q(pdf),
     function(page) return P(name .. "-mupdf-" .. page .. ".pgm") end},
  }
  local results = {}
  for _, v in ipairs(viewers) do
    local err = P(name .. "-render.err")
    sh(v[2] .. " 2>" .. q(err), name .. ": " .. v[1])
    local messages = (T.readFile(err) or ""):gsub("warning: ICC support is not available\n", "")
    results[#results + 1] = {name = v[1], file = v[3], messages = messages}
  end
  return results
end

-- Places each TIFF's first page on a page of one document and checks what
-- the viewers draw. `check(entry, page)` may add checks of its own; pages
-- are entries {file, width, height, samples (our decode), passed}.
local function drawAndCompare(name, files, check)
  local pdf = P(name .. ".pdf")
  local document = PDFCodec.new(pdf, "pdf", "viewer test")
  local pages = {}
  for _, file in ipairs(files) do
    local image = Image.new()
    -- A fuzzed strip may not give a single row: such a page has no pixels,
    -- and the viewers have nothing to agree with.
    if Codec.readImage(file, image, "", 0) >= 1 and (image:pixel(0, 0) or not batch) then
      local width, height = image:size()
      T.check(document:beginPage(width, height) and document:showImage(image, 0, 0, width, height, 0, ""),
              file .. ": page")
      image:colorspace("gray8")
      local w, h, samples = parsePGM(image:writeImageMem("pnm", 0, ""))
      T.check(w == width and h == height, file .. ": our decode as PGM")
      pages[#pages + 1] = {file = file, width = width, height = height, samples = samples, strip = strip(file)}
    end
  end
  document:delete()
  T.qpdfClean(pdf, name)
  local data = T.readFile(pdf) or ""
  for _, page in ipairs(pages) do
    page.passed = page.strip ~= nil and data:find("stream\n" .. page.strip .. "\nendstream", 1, true) ~= nil
  end
  local drawn = {}
  for number, page in ipairs(pages) do
    if check then check(page) end
    if page.passed or not passedOnly then drawn[#drawn + 1] = number end
    if page.passed and passedOnly then print("passed: " .. page.file) end
  end
  if #drawn == 0 then return pages end
  for _, viewer in ipairs(render(pdf, #pages, name)) do
    T.check(viewer.messages == "", name .. ": " .. viewer.name .. " says: " .. viewer.messages)
    for _, number in ipairs(drawn) do
      local page = pages[number]
      T.eq(firstDifference(viewer.file(number), page.width, page.height, page.samples), nil,
           page.file .. (page.passed and " (strip passed)" or " (coded afresh)") .. ": " .. viewer.name ..
           ": first difference")
    end
  end
  return pages
end

-- The fixtures ---------------------------------------------------------------

local function generated(kind)
  return function(file)
    return sh("/usr/bin/python3 " .. q(T.here .. "/../codecs/make_g4_strips.py") .. " " .. kind .. " " .. q(file),
              kind .. " fixture")
  end
end

-- A page drawn by ImageMagick and coded by tiffcp.
local function tiffcp(size, drawing, photometric)
  return function(file)
    local plain = file .. "-plain.tif"
    return sh("/usr/bin/convert -size " .. size .. " xc:white " .. drawing ..
              " -alpha off -threshold 50% -depth 1 -define quantum:polarity=" .. photometric ..
              " -compress none " .. q(plain) .. " && tiffcp -c g4 -r 100000 " .. q(plain) .. " " .. q(file),
              "tiffcp fixture")
  end
end

local fixtures = {
  {name = "overrun", make = generated("overrun"), passed = false},
  {name = "zero-runs", make = generated("zero-runs"), passed = false},
  {name = "odd-codes", make = generated("odd-codes"), passed = true},
  {name = "drawn", passed = true,
   make = tiffcp("2453x40", "-fill black -draw 'circle 600,20 600,2' -draw 'rectangle 2400,5 2452,30'",
                 "min-is-white")},
  -- rows that start black, the file storing black as 1 bits
  {name = "negated", passed = true,
   make = tiffcp("301x37", "-fill black -draw 'rectangle 0,0 300,36' -fill white -draw 'circle 150,18 150,3'" ..
                 " -draw 'rectangle 0,10 40,20'", "min-is-black")},
  -- runs longer than the longest make-up code
  {name = "wide", passed = true,
   make = tiffcp("6000x24", "-fill black -draw 'rectangle 0,3 5990,6' -draw 'rectangle 3000,12 5999,20'",
                 "min-is-white")},
  -- scanner speckle: every vertical code and many passes
  {name = "speckle", passed = true,
   make = tiffcp("203x61", "-seed 5 -attenuate 0.3 +noise Impulse -fill black -draw 'line 0,0 202,60'",
                 "min-is-white")},
}

local files, byFile = {}, {}
for _, c in ipairs(batch and {} or fixtures) do
  local tiff, plain = P(c.name .. ".tif"), P(c.name .. "-none.tif")
  if c.make(tiff) and sh("tiffcp -c none " .. q(tiff) .. " " .. q(plain) .. " 2>/dev/null && /usr/bin/convert " ..
                         q(plain) .. " -depth 8 gray:" .. q(P(c.name .. ".gray")), c.name .. ": libtiff") then
    files[#files + 1] = tiff
    byFile[tiff] = c
  end
end
if not batch then
  local pages = drawAndCompare("fixtures", files, function(page)
    local c = byFile[page.file]
    T.eq(page.samples, T.readFile(P(c.name .. ".gray")), c.name .. ": our decode against libtiff's")
    T.eq(page.passed, c.passed, c.name .. ": strip passed through")
  end)
  T.eq(#pages, #fixtures, "fixture pages read")
end

-- The corpus ------------------------------------------------------------------

local seeds = {}
for name in T.capture("ls " .. q(corpus)):gmatch("[^\n]+") do
  if name:match("%.tif$") then seeds[#seeds + 1] = corpus .. "/" .. name end
end
T.check(#seeds > 0, "seeds in " .. corpus)
drawAndCompare("corpus", seeds, function(page)
  local verdict = page.file:match("/(%a+)%-[^/]*$")
  if verdict == "passed" or verdict == "refused" then
    T.eq(page.passed, verdict == "passed", page.file .. ": strip passed through")
  end
end)

T.finish()
