-- TIFF pages written from scripts with Lumbo.Codec: every pixel type under
-- each compression option, checked by libtiff's tiffinfo (no warnings, the
-- compression asked for), split with tiffsplit and compared pixel for pixel
-- by ImageMagick against references written independently of the TIFF codec.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Codec, Image = Lumbo.Codec, Lumbo.Image
local P, q = T.path, T.quote

-- 17 pixels wide, so packed rows end inside a byte.
local W, H = 17, 9
local types = {
  {"gray1", 1, 1}, {"gray2", 1, 2}, {"gray4", 1, 4}, {"gray8", 1, 8},
  {"gray16", 1, 16}, {"rgb8", 3, 8}, {"rgb16", 3, 16}, {"rgba8", 4, 8},
}

-- Source images of noise, and a reference file for each: 8-bit RGBA as a PAM
-- written here byte by byte; the rest through the PNM codec, itself checked
-- against netpbm by the binding tests.
local sources = {}
for i, t in ipairs(types) do
  local name, spp, bps = t[1], t[2], t[3]
  local rowBytes = math.floor((W * spp * bps + 7) / 8)
  local img = Image.new()
  img:setImageData(W, H, spp, bps, T.randomBytes(rowBytes * H, 100 + i))
  img:setResolution(300, 300)
  local ref = P(name .. ".ref")
  if spp == 4 then
    T.writeFile(ref, string.format("P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\n" ..
                                   "TUPLTYPE RGB_ALPHA\nENDHDR\n", W, H) ..
                     img:writeImageMem("raw", 0, ""))
    ref = "pam:" .. ref
  else
    T.check(Codec.writeImage("pnm:" .. ref, img), "reference " .. name)
    ref = "pnm:" .. ref
  end
  sources[name] = {img = img, ref = ref, spp = spp, bps = bps}
end

-- tiffinfo -D must be silent on its error stream and succeed.
local function tiffinfoClean(file)
  local errors = P("tiffinfo.err")
  local ok = T.sh("tiffinfo -D " .. q(file) .. " > " .. q(P("tiffinfo.out")) .. " 2> " .. q(errors))
  local message = T.readFile(errors) or "?"
  return T.check(ok and message == "", "tiffinfo -D on " .. file .. ": " .. message)
end

local function schemes(file)
  local list = {}
  for scheme in T.capture("tiffinfo " .. q(file) .. " 2>/dev/null"):gmatch("Compression Scheme: ([^\n]+)") do
    list[#list + 1] = scheme
  end
  return list
end

-- Splits `file` and compares page i with the reference of pages[i].
local function checkPages(file, prefix, pages, what)
  T.check(T.sh("cd " .. q(T.work) .. " && tiffsplit " .. q(file) .. " " .. prefix .. " >/dev/null 2>&1"),
          "tiffsplit " .. what)
  local letters = "abcdefghijklmnopqrstuvwxyz"
  for i, name in ipairs(pages) do
    local page = P(prefix .. "aa" .. letters:sub(i, i) .. ".tif")
    T.eq(T.differingPixels(sources[name].ref, page), "0", what .. " page " .. i .. " (" .. name .. ")")
    -- each split page keeps the resolution (no ResolutionUnit is written:
    -- TIFF's default unit is the inch)
    local info = T.capture("tiffinfo " .. q(page) .. " 2>&1")
    T.check(info:find("Resolution: 300, 300\n", 1, true), what .. " page " .. i .. " resolution")
  end
  T.check(not T.readFile(P(prefix .. "aa" .. letters:sub(#pages + 1, #pages + 1) .. ".tif")),
          what .. ": no extra page")
end

-- One file per option holding every type the option applies to.
local expectedScheme = {none = "None", deflate = "AdobeDeflate", g4 = "CCITT Group 4"}
for _, option in ipairs({"", "none", "g4", "deflate"}) do
  local file = P("all-" .. (option == "" and "default" or option) .. ".tif")
  local codec = Codec.new(file)
  local written, wantSchemes = {}, {}
  for _, t in ipairs(types) do
    local name, s = t[1], sources[t[1]]
    local ok = codec:writeMultiImage(s.img, 80, option, #written)
    local bilevel = s.spp == 1 and s.bps == 1
    if option == "g4" and not bilevel then
      T.eq(ok, false, "Group 4 refuses " .. name)
    elseif T.check(ok, "write " .. name .. " with '" .. option .. "'") then
      written[#written + 1] = name
      local scheme = expectedScheme[option]
      if option == "" then scheme = bilevel and "CCITT Group 4" or "AdobeDeflate" end
      wantSchemes[#wantSchemes + 1] = scheme
    end
  end
  codec:delete()
  if tiffinfoClean(file) then
    T.eq(table.concat(schemes(file), ","), table.concat(wantSchemes, ","), "compressions in " .. file)
  end
  checkPages(file, "split-" .. (option == "" and "default" or option) .. "-", written, file)
end

-- Three pages of mixed kinds in one file, each with its own option.
do
  local file = P("three.tif")
  local codec = Codec.new(file)
  T.check(codec:writeMultiImage(sources.gray1.img, 80, "g4", 0), "three: page 1")
  T.check(codec:writeMultiImage(sources.rgb16.img, 80, "none", 1), "three: page 2")
  T.check(codec:writeMultiImage(sources.rgba8.img, 80, "deflate", 2), "three: page 3")
  codec = nil
  collectgarbage()
  collectgarbage()
  if tiffinfoClean(file) then
    T.eq(table.concat(schemes(file), ","), "CCITT Group 4,None,AdobeDeflate", "three: compressions")
  end
  checkPages(file, "three-", {"gray1", "rgb16", "rgba8"}, "three")
  -- read back through the registry: page index 2 is the RGBA page
  local back = Image.new()
  if T.check(Codec.readImage(file, back, "", 2) > 0, "read page 3 back") then
    T.eq(back:writeImageMem("raw", 0, ""), sources.rgba8.img:writeImageMem("raw", 0, ""), "page 3 samples")
  end
end

-- A refused page leaves an existing target as it was.
do
  local precious = "precious\n"
  T.writeFile(P("kept.tif"), precious)
  local codec = Codec.new(P("kept.tif"))
  T.eq(codec:writeMultiImage(sources.gray8.img, 80, "g4", 0), false, "Group 4 on gray8 refused")
  codec:delete()
  T.eq(T.readFile(P("kept.tif")), precious, "refused page leaves the target")
end

T.finish()
