-- Group 4 TIFF pages placed in a PDF, rendered by poppler's pdftoppm and by
-- Ghostscript, each of which must show the page as libtiff reads the file
-- (tiffcp -c none) and say nothing: a page whose codes run past the row
-- end (tests/codecs/make_g4_overrun.py; strict decoders misread its strip,
-- so the PDF gets the page coded afresh) and a page tiffcp coded, whose
-- strip the PDF carries byte for byte (pdfimages -ccitt gives it back).
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Image, Codec, PDFCodec = Lumbo.Image, Lumbo.Codec, Lumbo.PDFCodec
local P, q = T.path, T.quote
local SCALE = 4  -- device pixels per image pixel; samples are taken at block centres

local function sh(command, what)
  return T.check(T.sh(command), what .. ": " .. command)
end

-- Width, height and samples of a binary PGM file (comments allowed).
local function readPGM(file)
  local data = T.readFile(file) or ""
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
  local w, h, rendered = readPGM(file)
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
  local offset, count = T.capture("tiffinfo -s " .. q(file)):match("0: %[%s*(%d+),%s*(%d+)%]")
  if not offset then return nil end
  return (T.readFile(file) or ""):sub(offset + 1, offset + count)
end

local function makeOverrun(file)
  return sh("/usr/bin/python3 " .. q(T.here .. "/../codecs/make_g4_overrun.py") .. " " .. q(file),
            "overrun fixture")
end

local function makeTiffcp(file)
  local plain = P("drawn-plain.tif")
  return sh("/usr/bin/convert -size 2453x40 xc:white -fill black -draw 'circle 600,20 600,2'" ..
            " -draw 'rectangle 2400,5 2452,30' -alpha off -threshold 50% -depth 1 -compress none " .. q(plain) ..
            " && tiffcp -c g4 -r 40 " .. q(plain) .. " " .. q(file), "tiffcp fixture")
end

local cases = {
  {name = "overrun", make = makeOverrun, passed = false},
  {name = "tiffcp", make = makeTiffcp, passed = true},
}

for _, c in ipairs(cases) do
  local tiff, plain, pdf = P(c.name .. ".tif"), P(c.name .. "-none.tif"), P(c.name .. ".pdf")
  if c.make(tiff) and sh("tiffcp -c none " .. q(tiff) .. " " .. q(plain) .. " 2>/dev/null && /usr/bin/convert " ..
                         q(plain) .. " -depth 8 gray:" .. q(P(c.name .. ".gray")), c.name .. ": libtiff") then
    local expected = T.readFile(P(c.name .. ".gray"))
    local image = Image.new()
    assert(Codec.readImage(tiff, image, "", 0) == 1, c.name .. ": cannot read " .. tiff)
    local width, height = image:size()
    local document = PDFCodec.new(pdf, "pdf", "overrun test")
    T.check(document:beginPage(width, height) and document:showImage(image, 0, 0, width, height, 0, ""),
            c.name .. ": page")
    document:delete()
    T.qpdfClean(pdf, c.name)
    T.eq(#expected, width * height, c.name .. ": libtiff's samples")

    sh("rm -f " .. q(P("ccitt")) .. "-* && pdfimages -ccitt " .. q(pdf) .. " " .. q(P("ccitt")),
       c.name .. ": pdfimages")
    T.eq(T.readFile(P("ccitt-000.ccitt")) == strip(tiff), c.passed, c.name .. ": strip passed through")

    local renderers = {
      {"pdftoppm", "pdftoppm -gray -singlefile -r " .. 72 * SCALE .. " " .. q(pdf) .. " " ..
                   q(P(c.name .. "-poppler")), P(c.name .. "-poppler.pgm")},
      {"gs", "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pgmraw -r" .. 72 * SCALE ..
             " -sOutputFile=" .. q(P(c.name .. "-gs.pgm")) .. " " .. q(pdf), P(c.name .. "-gs.pgm")},
    }
    for _, r in ipairs(renderers) do
      local what = c.name .. ": " .. r[1]
      local err = P("render.err")
      if sh(r[2] .. " 2>" .. q(err), what) then
        T.eq(T.readFile(err), "", what .. ": messages")
        T.eq(firstDifference(r[3], width, height, expected), nil, what .. ": first difference")
      end
    end
  end
end

T.finish()
