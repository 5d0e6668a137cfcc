-- The table SANE against Debian's "test" backend, a real SANE device: the
-- device list against scanimage -L, every option of test:0 against
-- scanimage -A, scans against scanimage --format=pnm with the same options,
-- option values read back after setting them, and misuse (values longer
-- than the option, offsets outside the image, calls after close).
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local q = T.quote

T.check(T.sh("test -x /usr/bin/scanimage"), "scanimage is installed (sane-utils)")

-- The backend reads its configuration from here at sane_init.
T.writeFile(T.path("dll.conf"), "test\n")
T.writeFile(T.path("test.conf"), "number_of_devices 2\n")
Lumbo.setenv("SANE_CONFIG_DIR", T.work)

local function scanimage(arguments)
  return T.capture("/usr/bin/scanimage " .. arguments .. " 2>/dev/null")
end

-- Before init nothing reaches the library.
T.eq(SANE.getDevices(false), 1, "getDevices before init: unsupported")

local status, version = SANE.init()
T.eq(status, 0, "init")
T.check(type(version) == "number" and version > 0, "init gives a version code")
T.eq(SANE.init(), 0, "init again")
T.eq(SANE.strStatus(4), "Invalid argument", "strStatus")

-- --- devices ---------------------------------------------------------------

local status, devices = SANE.getDevices(false)
T.eq(status, 0, "getDevices")
local listed = {}
for _, d in ipairs(devices) do
  listed[#listed + 1] = table.concat({d.name, d.vendor, d.model, d.type}, "|")
end
local wanted = scanimage("-f '%d|%v|%m|%t%n'")
T.eq(table.concat(listed, "\n") .. "\n", wanted, "getDevices equals scanimage -L")
T.eq(#devices, 2, "two test devices")

T.check(SANE.open("nosuch:device") ~= 0, "open of an unknown device fails")
local status, h = SANE.open("test:0")
T.eq(status, 0, "open test:0")

-- --- descriptors against scanimage -A ----------------------------------------

local units = {[0] = "", "pel", "bit", "mm", "dpi", "%", "us"}
local shortNames = {["tl-x"] = "-l", ["tl-y"] = "-t", ["br-x"] = "-x", ["br-y"] = "-y"}

local function number(d, v)
  if d.type == 2 then return string.format("%g", v) end
  return string.format("%d", v)
end

-- The option line scanimage -A prints for a descriptor and its value.
local function optionLine(d, n)
  local line = "    " .. (shortNames[d.name] or "--" .. d.name)
  local array = d.size > 1 and d.type ~= 3 and ",..." or ""
  local unit = units[d.unit]
  if d.type == 0 then
    line = line .. (d.cap.automatic and "[=(auto|yes|no)]" or "[=(yes|no)]")
  elseif d.type == 4 then
    -- a button: nothing more
  elseif d.range then
    line = line .. " " .. number(d, d.range.min) .. ".." .. number(d, d.range.max) .. unit .. array
    if d.range.quant ~= 0 then line = line .. " (in steps of " .. number(d, d.range.quant) .. ")" end
  elseif d[1] ~= nil then
    local words = {}
    for i, w in ipairs(d) do words[i] = d.type == 3 and w or number(d, w) end
    line = line .. " " .. table.concat(words, "|") .. (d.type == 3 and "" or unit .. array)
  else
    line = line .. " " .. ({[1] = "<int>", [2] = "<float>", [3] = "<string>"})[d.type] .. array
  end
  if d.cap.inactive then
    return line .. " [inactive]"
  elseif d.type ~= 4 and not d.cap["soft-detect"] then
    -- The value cannot be read; scanimage prints whatever it holds.
    T.check(SANE.getOption(h, n) ~= 0, "getOption " .. d.name .. " fails")
    line = line .. " [?]"
  elseif d.type ~= 4 and (d.size == 1 or d.type == 3) then
    local status, value = SANE.getOption(h, n)
    T.eq(status, 0, "getOption " .. d.name)
    if d.type == 0 then value = value and "yes" or "no"
    elseif d.type ~= 3 then value = number(d, value) end
    line = line .. " [" .. value .. "]"
  end
  if d.cap["hard-select"] then line = line .. " [hardware]"
  elseif not d.cap["soft-select"] then line = line .. " [read-only]"
  elseif d.cap.avanced then line = line .. " [advanced]" end
  return line
end

local function describeOptions(enableTests)
  local lines = {}
  local count = select(2, SANE.getOption(h, 0))
  for n = 1, count - 1 do
    local d = SANE.getOptionDescriptor(h, n)
    if d.type == 5 then
      lines[#lines + 1] = "  " .. d.title .. ":"
    elseif d.name and d.name ~= "" then
      lines[#lines + 1] = optionLine(d, n)
    end
  end
  return lines
end

local function scanimageOptions(arguments)
  local lines = {}
  for line in scanimage("-d test:0 -A " .. arguments):gmatch("[^\n]+") do
    if line:match("^    %-") or line:match("^  [^ ].*:$") then lines[#lines + 1] = line end
  end
  return lines
end

local function compareOptions(arguments, what)
  local got, want = describeOptions(), scanimageOptions(arguments)
  T.eq(#got, #want, what .. ": option count")
  for i = 1, math.max(#got, #want) do
    if got[i] and want[i] and got[i]:find(" [?]", 1, true) then
      want[i] = want[i]:gsub("(%]) %[[^%]]*%]", "%1 [?]", 1)
    end
    if got[i] ~= want[i] then T.fail(what .. ": got '" .. tostring(got[i]) .. "', want '" .. tostring(want[i]) .. "'") end
  end
end

compareOptions("", "defaults")

-- Options by name, and the edge cases of the descriptor table.
local option = {}
for n = 1, select(2, SANE.getOption(h, 0)) - 1 do
  local d = SANE.getOptionDescriptor(h, n)
  if d.name and d.name ~= "" then option[d.name] = n end
end
local count = SANE.getOptionDescriptor(h, 0)
T.eq(count.size, 1, "option 0 is one word")
T.eq(count.type, 1, "option 0 is an int")
T.eq(SANE.getOptionDescriptor(h, 10000), nil, "no descriptor past the options")
T.eq(SANE.getOption(h, 10000), nil, "getOption without a descriptor gives nothing")
T.eq(SANE.setOption(h, 10000, 1), 4, "setOption without a descriptor: invalid")

T.eq(SANE.setOption(h, option["enable-test-options"], true), 0, "enable the test options")
compareOptions("--enable-test-options=yes", "test options")

local words = SANE.getOptionDescriptor(h, option["int-constraint-word-list"])
T.eq(words.range, nil, "a word list has no range")
T.eq(table.concat(words, ","), "-42,-8,0,17,42,256,65536,16777216,1073741824", "word list")
T.eq(SANE.setOption(h, option["int-constraint-word-list"], 256), 0, "set from a word list")
T.eq(select(2, SANE.getOption(h, option["int-constraint-word-list"])), 256, "word list value back")
local fixedWords = SANE.getOptionDescriptor(h, option["fixed-constraint-word-list"])
T.eq(SANE.setOption(h, option["fixed-constraint-word-list"], fixedWords[4]), 0, "fixed word")
T.near(select(2, SANE.getOption(h, option["fixed-constraint-word-list"])), 129.5, 1e-9,
       "fixed word back")
T.eq(SANE.setOption(h, option["fixed"], 1.5), 0, "set fixed 1.5")
T.eq(select(2, SANE.getOption(h, option["fixed"])), 1.5, "fixed 1.5 back (0x18000)")
T.eq(SANE.setOption(h, option["fixed"], -2.25), 0, "set fixed -2.25")
T.eq(select(2, SANE.getOption(h, option["fixed"])), -2.25, "negative fixed back")
T.raises(function() SANE.setOption(h, option["fixed"], "x") end, "to double", "fixed from text")

-- Arrays: a table of all words, and a short table padded with zeros.
local array = option["int-constraint-array"]
T.eq(SANE.getOptionDescriptor(h, array).size, 6, "six-word array")
T.eq(SANE.setOption(h, array, {1, 2, 3, 4, 5, 6}), 0, "set the array")
T.eq(table.concat(select(2, SANE.getOption(h, array)), ","), "1,2,3,4,5,6", "array back")
T.eq(SANE.setOption(h, array, {7, 8}), 0, "set a short array")
T.eq(table.concat(select(2, SANE.getOption(h, array)), ","), "7,8,0,0,0,0", "missing words are 0")
T.raises(function() SANE.setOption(h, array, 5) end, "LuaWrapper::LuaTable", "array from a number")

-- Strings: a value that fits, one that fills the option exactly, one too long.
local text = option["string"]
local size = SANE.getOptionDescriptor(h, text).size
T.eq(SANE.setOption(h, text, "short"), 0, "set a string")
T.eq(select(2, SANE.getOption(h, text)), "short", "string back")
T.eq(SANE.setOption(h, text, string.rep("y", size - 1)), 0, "a string filling the option")
T.eq(select(2, SANE.getOption(h, text)), string.rep("y", size - 1), "full string back")
T.eq(SANE.setOption(h, text, string.rep("z", size)), 4, "a string one byte too long: invalid")
T.eq(SANE.setOption(h, text, string.rep("z", 100000)), 4, "a very long string: invalid")
T.eq(select(2, SANE.getOption(h, text)), string.rep("y", size - 1), "string unchanged")

-- Buttons and groups have no value.
T.eq(select("#", SANE.getOption(h, option["button"])), 1, "a button gives only the status")
T.eq(SANE.setOption(h, option["button"], 1), 4, "a button cannot be set")

T.raises(function() SANE.getOption({}, 1) end, "SHandle", "a table is no SHandle")
T.eq(SANE.setOption(h, option["enable-test-options"], false), 0, "test options off")

-- --- scans against scanimage ----------------------------------------------

-- Scans one page into a new Image; nil and the status on failure.
local function scan(settings)
  for name, value in pairs(settings) do
    local status = SANE.setOption(h, option[name], value)
    T.eq(status, 0, "set " .. name)
  end
  local status = SANE.start(h)
  if status ~= 0 then return nil, status end
  local status, p = SANE.getParameters(h)
  T.eq(status, 0, "getParameters")
  local spp = p.format == 1 and 3 or 1
  local image = Lumbo.Image.new()
  image:setImageData(p.pixels_per_line, p.lines, spp, p.depth, "")
  local offset, total = 0, p.bytes_per_line * p.lines
  -- A full buffer reads nothing more; the last read gives end-of-file.
  while true do
    local status, length = SANE.read(h, image, offset, 4096)
    offset = offset + length
    if status ~= 0 then
      T.eq(status, 5, "scan ends with end-of-file")
      break
    end
    if length == 0 then break end
  end
  T.eq(offset, total, "bytes read")
  SANE.cancel(h)
  return image, p
end

-- The samples of a PNM file: the header (with its comments) skipped.
local function pnmSamples(data)
  local fields, at = (data:sub(1, 2) == "P4") and 3 or 4, 1
  local count = 0
  while count < fields and at <= #data do
    local comment = data:match("^%s*#[^\n]*\n", at)
    if comment then
      at = at + #comment
    else
      local word = assert(data:match("^%s*%S+", at), "PNM header")
      at = at + #word
      count = count + 1
    end
  end
  return data:sub(at + 1)
end

-- 1-bit rows with the padding bits after the last pixel cleared: the
-- backend leaves them undefined.
local function paddingCleared(rows, width)
  local bytes, used = math.ceil(width / 8), width % 8
  if used == 0 then return rows end
  local out = {}
  for at = 1, #rows, bytes do
    local row = rows:sub(at, at + bytes - 1)
    local last = row:byte(-1)
    local cut = 2 ^ (8 - used)
    out[#out + 1] = row:sub(1, -2) .. string.char(last - last % cut)
  end
  return table.concat(out)
end

local cases = {
  {{mode = "Gray", depth = 8}, "--mode Gray --depth 8"},
  {{mode = "Color", depth = 8}, "--mode Color --depth 8"},
  {{mode = "Gray", depth = 1}, "--mode Gray --depth 1"},
}
for _, picture in ipairs({"Color pattern", "Grid"}) do
  for _, case in ipairs(cases) do
    local settings, arguments = case[1], case[2]
    settings["test-picture"] = picture
    settings.resolution = 50
    local image = scan(settings)
    local what = arguments .. ", " .. picture
    local file = T.path("scanimage.pnm")
    T.sh("/usr/bin/scanimage -d test:0 --format=pnm --resolution 50 --test-picture " ..
         q(picture) .. " " .. arguments .. " > " .. file)
    local want = pnmSamples(T.readFile(file) or "")
    T.check(#want > 0, what .. ": scanimage wrote a picture")
    local got = image:writeImageMem("raw", 0, "")
    if settings.depth == 1 then
      got, want = paddingCleared(got, image:getWidth()), paddingCleared(want, image:getWidth())
    end
    T.eq(got, want, what .. ": samples equal scanimage's")
  end
end

-- 16 bits: SANE sends host order, PNM holds big-endian samples.
local image = scan({mode = "Gray", depth = 16, ["test-picture"] = "Color pattern"})
local want = pnmSamples(T.capture("/usr/bin/scanimage -d test:0 --format=pnm --resolution 50 " ..
                                  "--mode Gray --depth 16 --test-picture 'Color pattern'"))
local swapped = want:gsub("(.)(.)", "%2%1")
T.eq(image:writeImageMem("raw", 0, ""), swapped, "16-bit gray equals scanimage's")
T.eq(SANE.setOption(h, option["depth"], 8), 0, "back to 8 bits")

-- Three-pass: one frame per colour, put together by the script.
T.eq(SANE.setOption(h, option["mode"], "Color"), 0, "colour for three passes")
T.eq(SANE.setOption(h, option["three-pass"], true), 0, "three-pass on")
local planes, last = {}, false
while not last do
  T.eq(SANE.start(h), 0, "start a frame")
  local _, p = SANE.getParameters(h)
  local plane = Lumbo.Image.new()
  -- One row to spare, so that the frame's end-of-file comes while there
  -- is room.
  plane:setImageData(p.pixels_per_line, p.lines + 1, 1, 8, "")
  local offset, status, length = 0
  repeat
    status, length = SANE.read(h, plane, offset, 100000)
    offset = offset + length
  until status ~= 0 or length == 0
  T.eq(status, 5, "a frame ends with end-of-file")
  T.eq(offset, p.bytes_per_line * p.lines, "a whole frame")
  planes[p.format] = plane:writeImageMem("raw", 0, ""):sub(1, offset)
  last = p.last_frame
end
SANE.cancel(h)
T.check(planes[2] and planes[3] and planes[4], "red, green and blue frames")
local rgb = {}
for i = 1, #(planes[2] or "") do
  rgb[i] = planes[2]:sub(i, i) .. planes[3]:sub(i, i) .. planes[4]:sub(i, i)
end
want = pnmSamples(T.capture("/usr/bin/scanimage -d test:0 --format=pnm --resolution 50 " ..
                            "--mode Color --three-pass=yes --test-picture 'Color pattern'"))
T.eq(table.concat(rgb), want, "three-pass colour equals scanimage's")
T.eq(SANE.setOption(h, option["three-pass"], false), 0, "three-pass off")
T.eq(SANE.setOption(h, option["mode"], "Gray"), 0, "back to gray")

-- Hand scanner: no height in advance; the script reads into a generous
-- image and keeps what came.
T.eq(SANE.setOption(h, option["hand-scanner"], true), 0, "hand scanner on")
T.eq(SANE.start(h), 0, "hand scanner start")
local _, p = SANE.getParameters(h)
T.eq(p.lines, -1, "a hand scanner does not know the height")
local page = Lumbo.Image.new()
page:setImageData(p.pixels_per_line, 2000, 1, 8, "")
local offset, status, length = 0
repeat
  status, length = SANE.read(h, page, offset, 65536)
  offset = offset + length
until status ~= 0 or length == 0
T.eq(status, 5, "the hand scanner's end-of-file")
SANE.cancel(h)
want = pnmSamples(T.capture("/usr/bin/scanimage -d test:0 --format=pnm --resolution 50 " ..
                            "--mode Gray --hand-scanner=yes --test-picture 'Color pattern'"))
T.eq(page:writeImageMem("raw", 0, ""):sub(1, offset), want, "hand-scanner gray equals scanimage's")
T.eq(SANE.setOption(h, option["hand-scanner"], false), 0, "hand scanner off")

-- --- reads outside the image ------------------------------------------------

T.eq(SANE.start(h), 0, "start for the edge reads")
local small = Lumbo.Image.new()
small:setImageData(4, 4, 1, 8, "")
T.eq(table.concat({SANE.read(h, small, 16, 100)}, ","), "0,0", "offset at the end reads nothing")
T.eq(table.concat({SANE.read(h, small, 17, 1)}, ","), "4,0", "offset past the end: invalid")
T.eq(table.concat({SANE.read(h, small, -1, 1)}, ","), "4,0", "negative offset: invalid")
T.eq(table.concat({SANE.read(h, small, 0, -5)}, ","), "4,0", "negative length: invalid")
local status, length = SANE.read(h, small, 10, 100000)
T.eq(status, 0, "a read limited to the buffer")
T.eq(length, 6, "no more than the rest of the buffer")
local empty = Lumbo.Image.new()
T.eq(table.concat({SANE.read(h, empty, 0, 10)}, ","), "4,0", "an image without pixels: invalid")
T.raises(function() SANE.read(h, {}, 0, 10) end, "to Image", "a table is no Image")
SANE.cancel(h)

-- --- after close ---------------------------------------------------------------

SANE.close(h)
T.eq(SANE.start(h), 4, "start after close: invalid")
T.eq(SANE.getOption(h, 0), 4, "getOption after close: invalid")
T.eq(SANE.setOption(h, 0, 1), 4, "setOption after close: invalid")
T.eq(SANE.getOptionDescriptor(h, 0), nil, "no descriptor after close")
T.eq(SANE.getParameters(h), 4, "getParameters after close: invalid")
T.eq(table.concat({SANE.read(h, small, 0, 1)}, ","), "4,0", "read after close: invalid")
SANE.close(h)
SANE.cancel(h)

-- A second device, opened and left to the collector.
local status, other = SANE.open("test:1")
T.eq(status, 0, "open test:1")
other = nil
collectgarbage()

T.finish()
