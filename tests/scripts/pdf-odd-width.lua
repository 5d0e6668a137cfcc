-- PDF pages of an odd-sized image (packed rows end inside a byte, so a row
-- written with padding or a wrong length shows) for every pixel type and
-- image option at two resolutions: qpdf names the /Filter, and pdftoppm at
-- FACTOR times the image's resolution gives the source samples back at the
-- block centres. (At exactly the image's resolution poppler and Ghostscript
-- both blend neighbouring pixels, also for img2pdf's files, so one device
-- pixel per image pixel cannot be compared exactly.) DCT pages are judged by
-- their PSNR; 16-bit sources through their high byte, as pdftoppm renders
-- 8 bits.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Image, PDFCodec = Lumbo.Image, Lumbo.PDFCodec
local P, q = T.path, T.quote

local W, H, FACTOR = 37, 23, 4
local types, options = T.pixelTypes, T.pdfOptions
local expectedFilter = T.expectedPDFFilter

-- Smooth samples for 8 bits (DCT is judged by PSNR), noise for the rest.
local function sampleBytes(spp, bps)
  local rowBytes = math.floor((W * spp * bps + 7) / 8)
  if bps ~= 8 then return T.randomBytes(rowBytes * H, 7 * spp + bps) end
  local out = {}
  for y = 0, H - 1 do
    for x = 0, W - 1 do
      for s = 1, spp do
        local v = s == 4 and 60 + x * 4 or 30 + x * (2 + s) + y * (5 - s)
        out[#out + 1] = string.char(math.floor(v) % 256)
      end
    end
  end
  return table.concat(out)
end

for _, dpi in ipairs({72, 150}) do
  for _, t in ipairs(types) do
    local name, spp, bps = t[1], t[2], t[3]
    local raw = sampleBytes(spp, bps)
    local img = Image.new()
    img:setImageData(W, H, spp, bps, raw)
    img:setResolution(dpi)
    local what = name .. " at " .. dpi .. " dpi"
    local file = P(name .. "-" .. dpi .. ".pdf")
    local doc = PDFCodec.new(file, "pdf", "resolution test")
    local pw, ph = W * 72 / dpi, H * 72 / dpi
    for _, option in ipairs(options) do
      T.check(doc:beginPage(pw, ph) and doc:showImage(img, 0, 0, pw, ph, 95, option),
              what .. ": page with '" .. option .. "'")
    end
    doc:delete()
    T.qpdfClean(file, what)
    local prefix = file:gsub("%.pdf$", "")
    T.writeFile(P("samples.raw"), raw)
    T.check(T.sh("pdftoppm -r " .. dpi * FACTOR .. " " .. q(file) .. " " .. q(prefix)), what .. ": pdftoppm")
    local pipe = io.popen("/usr/bin/python3 " .. q(T.here .. "/oracles.py") .. " pdf-pages " ..
                          table.concat({q(P("samples.raw")), W, H, spp, bps, q(file), q(prefix), FACTOR}, " "))
    local index = 0
    for line in pipe:lines() do
      index = index + 1
      local option = options[index] or "?"
      local filter, maxdiff, psnr = line:match("^(%S+) (%d+) (%S+)$")
      local page = what .. " '" .. option .. "'"
      T.eq(filter, expectedFilter(bps, option), page .. ": /Filter")
      if filter == "/DCTDecode" then
        T.check((tonumber(psnr) or 0) >= 35, page .. ": PSNR " .. tostring(psnr))
      else
        -- RGBA is flattened onto white: one level of rounding either way
        T.check(tonumber(maxdiff) and tonumber(maxdiff) <= (spp == 4 and 1 or 0),
                page .. ": largest difference " .. tostring(maxdiff))
      end
    end
    pipe:close()
    T.eq(index, #options, what .. ": rendered pages")
  end
end

T.finish()
