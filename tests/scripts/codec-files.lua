-- Image files through Lumbo.Codec.readImage/writeImage and the registry:
-- netpbm-made PNM files (checked with ImageMagick's compare and netpbm's
-- pamdepth), raw samples, probing, prefixes, standard streams, and writes
-- that must not destroy what they cannot replace.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Codec, Image = Lumbo.Codec, Lumbo.Image
local P, q = T.path, T.quote

local function make(name, command)
  T.check(T.sh("cd " .. q(T.work) .. " && " .. command .. " > " .. q(name) .. " 2>/dev/null"),
          "fixture " .. name)
  return P(name)
end

local function read(file)
  local img = Image.new()
  local result = Codec.readImage(file, img, "", 0)
  return result > 0 and img or nil, result
end

-- Fixtures: noise and ramps at several maxvals, 17 pixels wide (rows of
-- packed samples end inside a byte).
local W, H = 17, 9
local function noise(name, maxval, seed)
  return make(name, "pgmnoise -randomseed=" .. seed .. " -maxval=" .. maxval .. " " .. W .. " " .. H)
end
for _, maxval in ipairs({255, 65535, 100, 1000, 1, 3, 15}) do
  noise("r" .. maxval .. ".pgm", maxval, 1)
  noise("g" .. maxval .. ".pgm", maxval, 2)
  noise("b" .. maxval .. ".pgm", maxval, 3)
  make("c" .. maxval .. ".ppm", "rgb3toppm r" .. maxval .. ".pgm g" .. maxval .. ".pgm b" .. maxval .. ".pgm")
end
make("bits.pbm", "pgmtopbm -threshold r255.pgm")

-- file, expected bits per sample, reference maxval when the samples must be
-- rescaled (odd maxvals), output extension
local cases = {
  {"bits.pbm", 1}, {"r1.pgm", 1}, {"r3.pgm", 2}, {"r15.pgm", 4},
  {"r255.pgm", 8}, {"r65535.pgm", 16}, {"r100.pgm", 8, 255}, {"r1000.pgm", 16, 65535},
  {"c255.ppm", 8}, {"c65535.ppm", 16}, {"c100.ppm", 8, 255}, {"c1000.ppm", 16, 65535},
}
for _, c in ipairs(cases) do
  local base, bps, refMaxval = c[1], c[2], c[3]
  local ext = base:match("%.(%a+)$")
  local plain = make("plain-" .. base, "pnmtoplainpnm " .. base)
  for _, file in ipairs({P(base), plain}) do
    local img = read(file)
    if T.check(img, "read " .. file) then
      T.eq(img:getBPS(), bps, file .. " bits per sample")
      T.eq(img:getWidth(), W, file .. " width")
      local out = file .. ".out." .. ext
      T.check(Codec.writeImage(out, img), "write " .. out)
      local reference = P(base)
      if refMaxval then
        reference = make(base .. ".ref." .. ext, "pamdepth " .. refMaxval .. " " .. base)
      end
      T.eq(T.differingPixels(reference, out), "0", "compare " .. out)
    end
  end
end

-- Truncated data is a failure, never a complete image.
do
  local whole = T.readFile(P("c255.ppm"))
  T.writeFile(P("cut.ppm"), whole:sub(1, #whole - 10))
  T.eq(select(2, read(P("cut.ppm"))), 0, "truncated PPM")
  T.writeFile(P("cut.pgm"), "P2\n3 2\n255\n1 2 3 4\n")
  T.eq(select(2, read(P("cut.pgm"))), 0, "truncated plain PGM")
end

-- Raw samples: written with the prefix, read back with a given geometry.
for _, c in ipairs({{"r255.pgm", 1, 8}, {"c65535.ppm", 3, 16}}) do
  local img = read(P(c[1]))
  local samples = img:writeImageMem("raw", 0, "")
  local dat = P(c[1] .. ".dat")
  T.check(Codec.writeImage("raw:" .. dat, img), "raw write " .. c[1])
  T.eq(T.readFile(dat), samples, "raw file holds the samples of " .. c[1])
  local back = Image.new()
  back:setImageData(W, 0, c[2], c[3], "")  -- height 0: as many rows as there are
  T.check(Codec.readImage("raw:" .. dat, back, "", 0) > 0, "raw read " .. c[1])
  T.eq(back:getHeight(), H, "raw rows of " .. c[1])
  T.eq(back:writeImageMem("raw", 0, ""), samples, "raw round trip of " .. c[1])
  -- raw is never probed
  T.eq(Codec.readImage(dat, Image.new(), "", 0), 0, "raw data is not probed")
end

-- Probing: files of other built codecs are recognised without a prefix.
for _, c in ipairs({{"png", "pnmtopng"}, {"tif", "pnmtotiff -truecolor"}}) do
  for _, base in ipairs({"r255.pgm", "c255.ppm", "c65535.ppm"}) do
    local file = make(base .. "." .. c[1], c[2] .. " " .. base)
    local img = read(file)
    if T.check(img, "probe " .. file) then
      local out = file .. ".out.pnm"
      T.check(Codec.writeImage(out, img), "write " .. out)
      T.eq(T.differingPixels(P(base), out), "0", "compare " .. out)
    end
  end
end
do
  local jpeg = make("c255.jpg", "pnmtojpeg -quality=95 c255.ppm")
  local img = read(jpeg)
  if T.check(img, "probe a JPEG file") then
    T.check(img:getWidth() == W and img:getSPP() == 3, "JPEG geometry")
  end
end

-- Each read into an image replaces the codec data an earlier read left in
-- it: after a JPEG, a TGA or PNG read into the same image carries no JPEG
-- data (codecID gives nothing) and shows the pixels a fresh image gets; a
-- failed read leaves none either; a second JPEG carries its own.
do
  make("turned.tga", "/usr/bin/convert c255.ppm -rotate 90 tga:-")
  make("turned.png", "/usr/bin/convert c255.ppm -rotate 90 png:-")
  make("turned.jpg", "/usr/bin/convert c255.ppm -rotate 90 -quality 95 jpg:-")
  T.writeFile(P("cut.jpg"), T.readFile(P("c255.jpg")):sub(1, 100))
  for _, case in ipairs({{"turned.tga", 1, nil}, {"turned.png", 1, nil}, {"cut.jpg", 0, nil},
                         {"turned.jpg", 1, "JPEG"}}) do
    local file, result, codec = P(case[1]), case[2], case[3]
    local img = Image.new()
    T.eq(Codec.readImage(P("c255.jpg"), img, "", 0), 1, case[1] .. ": the JPEG first")
    T.eq(img:codecID(), "JPEG", case[1] .. ": the JPEG's codec")
    T.eq(Codec.readImage(file, img, "", 0), result, case[1] .. ": read into the same image")
    T.eq(img:codecID(), codec, case[1] .. ": codec afterwards")
    if result == 1 then
      T.eq(table.concat({img:size()}, "x"), H .. "x" .. W, case[1] .. ": its own size")
      local fresh = read(file)
      T.check(Codec.writeImage(P("again.png"), img) and Codec.writeImage(P("fresh.png"), fresh),
              case[1] .. ": written")
      T.eq(T.differingPixels(P("again.png"), P("fresh.png")), "0", case[1] .. ": its own pixels")
    end
  end
end

-- A prefix names the codec, whatever the extension or the data.
do
  T.sh("cp " .. q(P("r255.pgm")) .. " " .. q(P("disguised.png")))
  T.check(Codec.readImage("pnm:" .. P("disguised.png"), Image.new(), "", 0) > 0, "pnm: prefix forces")
  T.check(read(P("disguised.png")), "probing ignores the extension")
  T.eq(Codec.readImage("png:" .. P("r255.pgm"), Image.new(), "", 0), 0, "png: prefix on PNM data")
  T.eq(Codec.readImage("nosuch:" .. P("r255.pgm"), Image.new(), "", 0), 0, "unknown prefix")
  local img = read(P("r255.pgm"))
  T.check(Codec.writeImage("pnm:" .. P("named.dat"), img), "pnm: prefix writes any name")
  T.eq(T.differingPixels(P("r255.pgm"), "pgm:" .. P("named.dat")), "0", "prefixed write")
end

-- Standard streams ("-"), through a second lumbo process.
if T.check(T.lumbo, "lumbo executable given") then
  local child = P("child.lua")
  T.writeFile(child, [[
    local img = Lumbo.Image.new()
    if Lumbo.Codec.readImage("-", img, "", 0) > 0 then Lumbo.Codec.writeImage("pnm:-", img) end
  ]])
  T.sh(q(T.lumbo) .. " --renderer null --script " .. q(child) .. " < " .. q(P("c255.ppm")) ..
       " > " .. q(P("stdout.ppm")) .. " 2>/dev/null")
  T.eq(T.differingPixels(P("c255.ppm"), P("stdout.ppm")), "0", "standard input to standard output")
end

-- Writes that cannot be done leave the old file as it was.
do
  local img = read(P("r255.pgm"))
  local precious = "precious contents\n"
  T.writeFile(P("keep.xyz"), precious)
  T.eq(Codec.writeImage(P("keep.xyz"), img), false, "unknown extension fails")
  T.eq(T.readFile(P("keep.xyz")), precious, "unknown extension leaves the target")
  T.writeFile(P("keep.pgm"), precious)
  T.check(T.sh("cp " .. q(P("keep.pgm")) .. " " .. q(P("keep.orig"))), "copy")
  local rgba = Image.new()
  rgba:setImageData(2, 2, 4, 8, "")
  T.eq(Codec.writeImage(P("keep.pgm"), rgba), false, "a refusing writer fails")
  T.check(T.sh("cmp -s " .. q(P("keep.pgm")) .. " " .. q(P("keep.orig"))), "refused write leaves the target")
  T.eq(T.capture("ls -a " .. q(T.work) .. " | grep -c '^\\.keep'"):match("%d+"), "0",
       "no temporary file left behind")

  -- A successful write replaces the file, keeping its mode, and follows a
  -- symbolic link to the real file.
  T.sh("chmod 640 " .. q(P("keep.pgm")))
  T.check(Codec.writeImage(P("keep.pgm"), img), "replace a file")
  T.eq(T.capture("stat -c %a " .. q(P("keep.pgm"))):match("%d+"), "640", "mode kept")
  T.eq(T.differingPixels(P("r255.pgm"), P("keep.pgm")), "0", "replaced contents")
  T.writeFile(P("real.pgm"), precious)
  T.sh("ln -s real.pgm " .. q(P("link.pgm")))
  T.check(Codec.writeImage(P("link.pgm"), img), "write through a link")
  T.check(T.sh("test -L " .. q(P("link.pgm"))), "the link stays a link")
  T.eq(T.differingPixels(P("r255.pgm"), P("real.pgm")), "0", "the link's target was written")

  -- Devices and pipes are written in place, never replaced.
  T.check(Codec.writeImage("pnm:/dev/null", img), "write to /dev/null")
  T.check(T.sh("test -c /dev/null"), "/dev/null stays a device")
  if T.sh("mkfifo " .. q(P("pipe.pgm"))) then
    T.sh("cat " .. q(P("pipe.pgm")) .. " > " .. q(P("from-pipe.pgm")) .. " &")
    T.check(Codec.writeImage(P("pipe.pgm"), img), "write to a FIFO")
    T.check(T.sh("test -p " .. q(P("pipe.pgm"))), "the FIFO stays a FIFO")
    T.sh("sleep 0.2")
    T.eq(T.differingPixels(P("r255.pgm"), P("from-pipe.pgm")), "0", "data through the FIFO")
  end
end

-- Several images into one file: TIFF pages through a Codec object. The
-- target changes only when the object goes, and only after a written page.
do
  local gray, colour = read(P("r255.pgm")), read(P("c65535.ppm"))
  T.writeFile(P("pages.tif"), "old\n")
  local pages = Codec.new(P("pages.tif"))
  T.check(pages:writeMultiImage(gray, 80, "", 0), "first page")
  T.check(pages:writeMultiImage(colour, 80, "", 1), "second page")
  T.eq(T.readFile(P("pages.tif")), "old\n", "the target waits for the object's end")
  T.eq(pages:delete(), true, "delete completes the file")
  T.eq(select("#", pages:delete()), 0, "a second delete does nothing")
  T.raises(function() pages:writeMultiImage(gray, 80, "", 2) end,
           "cannot convert argument #1 from userdata to Codec", "a deleted Codec")
  T.eq(T.capture("tiffinfo " .. q(P("pages.tif")) .. " 2>/dev/null | grep -c 'TIFF Directory'"):match("%d+"),
       "2", "two pages")
  T.sh("cd " .. q(T.work) .. " && tiffsplit pages.tif page- >/dev/null 2>&1")
  T.eq(T.differingPixels(P("r255.pgm"), P("page-aaa.tif")), "0", "first page pixels")
  T.eq(T.differingPixels(P("c65535.ppm"), P("page-aab.tif")), "0", "second page pixels")

  -- A prefix names the format; a collected object finishes its file too.
  local named = Codec.new("tiff:" .. P("pages.dat"))
  T.eq(named:writeMultiImage(gray, 80, "", 0), false, "'tiff' names no codec (the name is 'tif')")
  T.eq(named:delete(), false, "a Codec without pages completes nothing")
  named = Codec.new("tif:" .. P("pages.dat"))
  T.check(named:writeMultiImage(gray, 80, "", 0), "tif: prefix")
  named = nil
  collectgarbage()
  collectgarbage()
  T.eq(T.capture("tiffinfo " .. q(P("pages.dat")) .. " 2>/dev/null | grep -c 'TIFF Directory'"):match("%d+"),
       "1", "collected Codec wrote its page")

  -- No multi-image writer for PNG: false, and an existing file stays.
  T.writeFile(P("single.png"), "old\n")
  local png = Codec.new(P("single.png"))
  T.eq(png:writeMultiImage(gray, 80, "", 0), false, "PNG has no multi-image writer")
  T.eq(png:delete(), false, "PNG: nothing completed")
  T.eq(T.readFile(P("single.png")), "old\n", "nothing written leaves the file")
  local nowhere = Codec.new(P("no/such/dir/x.tif"))
  T.eq(nowhere:writeMultiImage(gray, 80, "", 0), false, "unopenable file")
  T.check(getmetatable(nowhere).__index.new == nil and rawget(Codec, "new"), "Codec.new is a class function")
  T.eq(nowhere:delete(), false, "unopenable file: delete says so")
end

-- finish() completes the file under its temporary name, and delete() then
-- puts it in place; discard() drops it. So a job completes all its files
-- before any of them replaces an older one.
do
  local gray = read(P("r255.pgm"))
  T.writeFile(P("later.tif"), "old\n")
  local later = Codec.new(P("later.tif"))
  T.check(later:writeMultiImage(gray, 80, "", 0), "a page")
  T.eq(later:finish(), true, "finish completes the file")
  T.eq(later:finish(), true, "a second finish gives the same answer")
  T.eq(later:writeMultiImage(gray, 80, "", 1), false, "no page after finish")
  T.eq(T.readFile(P("later.tif")), "old\n", "the target waits for delete")
  T.eq(later:delete(), true, "delete puts the finished file in place")
  T.eq(T.capture("tiffinfo " .. q(P("later.tif")) .. " 2>/dev/null | grep -c 'TIFF Directory'"):match("%d+"),
       "1", "the finished file holds its page")
  local dropped = Codec.new(P("later.tif"))
  T.check(dropped:writeMultiImage(gray, 80, "", 0) and dropped:writeMultiImage(gray, 80, "", 1), "two pages")
  T.eq(dropped:finish(), true, "finished")
  dropped:discard()
  T.eq(dropped:delete(), false, "a discarded file is not put in place")
  T.eq(T.capture("tiffinfo " .. q(P("later.tif")) .. " 2>/dev/null | grep -c 'TIFF Directory'"):match("%d+"),
       "1", "the older file stays")
  T.eq(T.capture("ls -a " .. q(T.work) .. " | grep -c '^\\.later'"):match("%d+"), "0", "no temporary file left")
end

-- A discarded file that the collector meets does not fail the job's status;
-- one that cannot be completed does.
for _, case in ipairs({{"c:discard()", "0"}, {"", "1"}}) do
  T.writeFile(P("collected.lua"), "local c = Lumbo.Codec.new(arg[1])\n" .. case[1] .. "\n")
  local status = T.capture(q(T.lumbo) .. " --renderer null --script " .. q(P("collected.lua")) .. " " ..
                           q(P("collected.tif")) .. " >/dev/null 2>&1; echo $?")
  T.eq(status:match("%d+"), case[2], "status after '" .. case[1] .. "'")
end

-- Argument checks of the two functions.
T.raises(function() return Codec.readImage(P("r255.pgm"), Image.new(), "") end,
         "cannot convert argument #4 from no value to int", "readImage needs its page index")
T.raises(function() return Codec.writeImage(P("x.pgm"), "image") end,
         "cannot convert argument #2 from string to Image", "writeImage needs an image")

T.finish()
