-- BMP, PCX, TGA and XPM files from scripts through Lumbo.Codec: each format
-- written by file extension and by "codec:" prefix, read back by probing a
-- name that says nothing of the format and by prefix, and judged by the
-- netpbm decoder of the format; files that the tools write are probed to
-- the right codec and read as the tools decode them.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Codec, Image = Lumbo.Codec, Lumbo.Image
local P, q = T.path, T.quote

-- 17 pixels wide, so packed rows end inside a byte and rows need padding.
local W, H = 17, 9
local layouts = {gray1 = {1, 1}, gray4 = {1, 4}, gray8 = {1, 8}, rgb8 = {3, 8}, rgba8 = {4, 8}}

-- Per format: the netpbm decoder, the layouts written losslessly, and a
-- command that makes a file of the format from the PPM $S.
local formats = {
  {name = "bmp", decoder = "bmptopnm", layouts = {"gray1", "gray4", "gray8", "rgb8", "rgba8"},
   tool = "ppmtobmp -bpp 24 $S"},
  {name = "pcx", decoder = "pcxtoppm", layouts = {"gray1", "gray8", "rgb8"},
   tool = "ppmtopcx -24bit $S"},
  {name = "tga", decoder = "tgatoppm", layouts = {"gray8", "rgb8", "rgba8"},
   tool = "pamtotga $S"},
  -- XPM keeps a black and white table as 1 bit, other tables read as 8 bits
  {name = "xpm", decoder = "xpmtoppm", layouts = {"gray1", "gray4", "gray8"},
   tool = "ppmtoxpm -hexonly $S", readsAs = {gray4 = "gray8"}},
}

local function sh(command, what)
  return T.check(T.sh(command), what .. ": " .. command)
end

-- Random samples; the bits after the last pixel of a row stay 0, as a
-- decoder leaves them.
local function source(layout, seed)
  local spp, bps = layouts[layout][1], layouts[layout][2]
  local rowBytes, spare = math.floor((W * spp * bps + 7) / 8), (8 - W * spp * bps % 8) % 8
  local bytes, rows = T.randomBytes(rowBytes * H, seed), {}
  for y = 0, H - 1 do
    local row = bytes:sub(y * rowBytes + 1, (y + 1) * rowBytes)
    local last = row:byte(rowBytes)
    last = last - last % 2 ^ spare
    rows[#rows + 1] = row:sub(1, rowBytes - 1) .. string.char(last)
  end
  local img = Image.new()
  img:setImageData(W, H, spp, bps, table.concat(rows))
  return img
end

local function raw(img) return img:writeImageMem("raw", 0, "") end

-- A PNM reference of the image's colours (alpha left out) by the PNM codec.
local function reference(img, file)
  local copy = Image.newFromImage(img)
  if copy:getSPP() == 4 then copy:colorspace("rgb8") end
  T.check(Codec.writeImage("pnm:" .. file, copy), "reference " .. file)
  return file
end

local function read(file)
  local img = Image.new()
  return Codec.readImage(file, img, "", 0) > 0 and img or nil
end

local ppm = P("source.ppm")
T.check(Codec.writeImage("pnm:" .. ppm, source("rgb8", 99)), "source PPM")

for _, f in ipairs(formats) do
  for i, layout in ipairs(f.layouts) do
    local what = f.name .. " " .. layout
    local img = source(layout, i)
    local byExtension, byPrefix = P("out." .. f.name), P("out-" .. f.name .. ".dat")
    T.check(Codec.writeImage(byExtension, img), what .. ": write by extension")
    T.check(Codec.writeImage(f.name .. ":" .. byPrefix, img), what .. ": write by prefix")
    T.eq(T.readFile(byPrefix), T.readFile(byExtension), what .. ": same file either way")

    local probed, named = read(byPrefix), read(f.name .. ":" .. byPrefix)
    if T.check(probed and named, what .. ": read back") then
      local want = img
      if f.readsAs and f.readsAs[layout] then
        want = Image.newFromImage(img)
        want:colorspace(f.readsAs[layout])
      end
      T.eq(raw(probed), raw(want), what .. ": probed samples")
      T.eq(raw(named), raw(want), what .. ": named samples")
    end
    local decoded = P("decoded.pnm")
    if sh(f.decoder .. " " .. q(byExtension) .. " > " .. q(decoded) .. " 2>/dev/null", what) then
      T.eq(T.differingPixels(reference(img, P("ref.pnm")), decoded), "0", what .. ": " .. f.decoder)
    end
  end

  -- A file the tools wrote, under a neutral name: probing must find the
  -- codec, and the pixels must be the tool's.
  local made = P("tool-" .. f.name .. ".dat")
  if sh(f.tool:gsub("%$S", q(ppm)) .. " > " .. q(made) .. " 2>/dev/null", f.name .. " tool file") then
    local img = read(made)
    if T.check(img, f.name .. ": tool file probed") then
      T.eq(T.differingPixels(reference(img, P("ours.pnm")), ppm), "0", f.name .. ": tool file pixels")
    end
    for _, other in ipairs(formats) do
      if other ~= f then
        T.check(not read(other.name .. ":" .. made), f.name .. " file refused by " .. other.name)
      end
    end
  end
end

T.finish()
