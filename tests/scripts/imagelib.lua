-- Image helpers shared by the oracle scripts of this folder: fixtures, raw
-- and PAM files for ImageMagick and netpbm, and sample-level comparison.
-- Scripts load it with dofile; it brings the check helpers of the binding
-- tests (tests/scripts/testlib.lua) as I.T.
local I = {}

-- The source tree (for references kept with other tests) and this folder.
I.source = arg[0]:match("^(.*)/tests/[^/]*/[^/]*$")
I.here = arg[0]:match("^(.*)/[^/]*$")

local T = dofile(I.source .. "/tests/scripts/testlib.lua")
I.T = T
local Image = Lumbo.Image
local byte, char, floor = string.byte, string.char, math.floor

function I.image(w, h, spp, bps, bytes)
  local img = Image.new()
  img:setImageData(w, h, spp, bps, bytes)
  return img
end

function I.copy(img) return Image.newFromImage(img) end

function I.rowBytes(w, spp, bps) return floor((w * spp * bps + 7) / 8) end

-- The pixel rows at their natural length, whatever stride the image keeps.
function I.rows(img)
  local w, h = img:getWidth(), img:getHeight()
  local data = img:writeImageMem("raw", 0, "") or ""
  local natural = I.rowBytes(w, img:getSPP(), img:getBPS())
  if h == 0 or #data == natural * h then return data end
  local stride, out = #data / h, {}
  for y = 0, h - 1 do out[y + 1] = data:sub(y * stride + 1, y * stride + natural) end
  return table.concat(out)
end

-- Rows in the order of netpbm's samples: packed samples one byte each,
-- 16-bit samples big endian (the library keeps them in host order, little
-- endian on the machines this runs on).
function I.unpack(rows, w, h, spp, bps)
  local out, n = {}, 0
  if bps == 8 then return rows end
  if bps == 16 then
    for i = 1, #rows - 1, 2 do
      n = n + 1
      out[n] = char(byte(rows, i + 1), byte(rows, i))
    end
    return table.concat(out)
  end
  local rowLength, perByte, mask = I.rowBytes(w, spp, bps), 8 / bps, 2 ^ bps
  for y = 0, h - 1 do
    for x = 0, w * spp - 1 do
      local b = byte(rows, y * rowLength + floor(x / perByte) + 1)
      local shift = 8 - bps * (x % perByte + 1)
      n = n + 1
      out[n] = char(floor(b / 2 ^ shift) % mask)
    end
  end
  return table.concat(out)
end

function I.samples(img)
  return I.unpack(I.rows(img), img:getWidth(), img:getHeight(), img:getSPP(), img:getBPS())
end

local tupleTypes = {[1] = "GRAYSCALE", [3] = "RGB", [4] = "RGB_ALPHA"}

function I.writePam(name, img)
  local spp, bps = img:getSPP(), img:getBPS()
  local header = string.format("P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n",
                               img:getWidth(), img:getHeight(), spp, 2 ^ bps - 1,
                               bps == 1 and "BLACKANDWHITE" or tupleTypes[spp])
  T.writeFile(T.path(name), header .. I.samples(img))
  return T.path(name)
end

-- A PAM file as {width, height, depth, maxval, samples}; nil when absent.
function I.readPam(name)
  local data = T.readFile(T.path(name))
  if not data or data:sub(1, 3) ~= "P7\n" then return nil end
  local stop = data:find("ENDHDR\n", 1, true)
  if not stop then return nil end
  local header = data:sub(1, stop)
  local function field(key) return tonumber(header:match("\n" .. key .. " (%d+)")) end
  return {width = field("WIDTH"), height = field("HEIGHT"), depth = field("DEPTH"),
          maxval = field("MAXVAL"), samples = data:sub(stop + 7)}
end

-- The image equals the PAM file: size, depth, range and every sample.
function I.equalsPam(img, name, what)
  local pam = I.readPam(name)
  if not T.check(pam ~= nil, what .. ": no reference " .. name) then return false end
  local got = string.format("%dx%dx%d/%d", img:getWidth(), img:getHeight(), img:getSPP(), 2 ^ img:getBPS() - 1)
  local want = string.format("%dx%dx%d/%d", pam.width, pam.height, pam.depth, pam.maxval)
  if not T.check(got == want, what .. ": geometry " .. got .. ", reference " .. want) then return false end
  local samples = I.samples(img)
  T.eq(samples, pam.samples, what)
  return samples == pam.samples
end

-- Runs a tool in the work directory (stderr kept for the log); true on success.
function I.run(command)
  local ok = T.sh("cd " .. T.quote(T.work) .. " && " .. command)
  T.check(ok, "command failed: " .. command)
  return ok
end

function I.convert(args) return I.run("/usr/bin/convert " .. args) end

-- A Python command line (/usr/bin/python3 has numpy and scipy) for a
-- program of this folder or another path, with quoted arguments.
function I.pythonCommand(program, ...)
  if not program:find("/", 1, true) then program = I.here .. "/" .. program end
  local words = {}
  for i, word in ipairs({...}) do words[i] = T.quote(tostring(word)) end
  return "/usr/bin/python3 " .. T.quote(program) .. " " .. table.concat(words, " ")
end

function I.python(program, ...) return I.run(I.pythonCommand(program, ...)) end

-- Random fixture rows whose packed padding bits are clear (the oracles
-- write them clear too), for any layout.
function I.randomImage(w, h, spp, bps, seed)
  local rowLength = I.rowBytes(w, spp, bps)
  local bytes = T.randomBytes(rowLength * h, seed)
  local used = (w * spp * bps) % 8
  if used ~= 0 then
    local padding, rows = 2 ^ (8 - used), {}
    for y = 0, h - 1 do
      local row = bytes:sub(y * rowLength + 1, (y + 1) * rowLength)
      local last = byte(row, rowLength)
      rows[y + 1] = row:sub(1, rowLength - 1) .. char(last - last % padding)
    end
    bytes = table.concat(rows)
  end
  return I.image(w, h, spp, bps, bytes)
end

-- "gray8", "rgb16", ... for messages.
function I.name(img)
  local kinds = {[1] = "gray", [3] = "rgb", [4] = "rgba"}
  return (kinds[img:getSPP()] or "spp" .. img:getSPP()) .. img:getBPS() .. " " .. img:getWidth() .. "x" .. img:getHeight()
end

return I
