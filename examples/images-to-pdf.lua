-- Lumbo's images-to-PDF job: every page of every image file becomes one page
-- of a PDF, unchanged, at the image's resolution.
--
--   lumbo --renderer null --script images-to-pdf.lua <output PDF> <image> [<image> ...]
--
-- Nothing is lost that the files kept: a JPEG goes in with its own data (no
-- second compression), a bilevel page is compressed with CCITT Group 4 and
-- every other page (PNG, PNM, TIFF, ...) with Flate, so the PDF holds
-- exactly the pixels of the files. A page is as big as its image at the
-- image's resolution (72 dpi when the file gives none). One line per page,
-- "page n of N", shows the progress, also in a log.
io.stdout:setvbuf("line")
local Image, Codec, PDFCodec = Lumbo.Image, Lumbo.Codec, Lumbo.PDFCodec

local output, inputs = arg[1], {}
for i = 2, #arg do inputs[#inputs + 1] = arg[i] end
if not output or #inputs == 0 then
  error("usage: images-to-pdf.lua <output PDF> <image> [<image> ...]", 0)
end

-- The PDF writer's option word that keeps the page as the file had it. Left
-- to its default, the writer would JPEG-compress every 8-bit page.
local function losslessFilter(page)
  if page:codecID() == "JPEG" then return "jpeg" end  -- the file's data, passed through
  if page:getBPS() == 1 then return "ccitt" end
  return "flate"
end

-- The pages first, so that every line can say how many are still to come.
local files, total = {}, 0
local probe = Image.new()
for _, file in ipairs(inputs) do
  local count = Codec.readImage(file, probe, "", 0)
  files[#files + 1] = {name = file, pages = math.max(count, 0)}
  total = total + math.max(count, 0)
end
probe:delete()

local pdf = PDFCodec.new(output, "pdf", "Lumbo images-to-pdf.lua")
local n, done, failures = 0, 0, 0
local function failed(what)
  print("error: " .. what)
  failures = failures + 1
end

local page = Image.new()
for _, file in ipairs(files) do
  if file.pages == 0 then failed("cannot read " .. file.name) end
  for index = 0, file.pages - 1 do
    local base = file.name:match("([^/]*)$")
    local label = file.pages > 1 and string.format("%s[%d]", base, index + 1) or base
    n = n + 1
    if Codec.readImage(file.name, page, "", index) <= 0 then
      failed("cannot read " .. label)
    else
      local width, height = page:size()
      local xres, yres = page:resolution()
      local w = width * 72 / (xres > 0 and xres or 72)
      local h = height * 72 / (yres > 0 and yres or 72)
      local filter = losslessFilter(page)
      if pdf:beginPage(w, h) and pdf:showImage(page, 0, 0, w, h, 90, filter) then
        done = done + 1
        local dpi = xres > 0 and string.format("%d dpi", xres) or "72 dpi (none in the file)"
        print(string.format("page %d of %d: %s  %d x %d  %s  %s", n, total, label, width, height,
                            dpi, filter))
      else
        failed("cannot add " .. label .. " to " .. output)
      end
    end
  end
end
page:delete()

-- Deleting the document completes the file; it replaces an older one only
-- when complete.
if not pdf:delete() then failed("could not complete " .. output) end
print(string.format("%d page(s) filed in %s", done, output))
if failures > 0 or done == 0 then error(failures .. " failure(s), " .. done .. " page(s) filed", 0) end
