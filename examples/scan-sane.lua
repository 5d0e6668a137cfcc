-- Scanning through SANE into the scan job of scan.lua: lists the devices,
-- takes the one named (or the first), sets resolution, mode, depth and the
-- scan area, scans one page, or every page of the automatic document
-- feeder with --adf, and files each page as it comes through scan.lua's
-- clean-up and writing (a Group 4 TIFF and a PDF in the output directory).
--
--   lumbo --renderer null --script scan-sane.lua [--device=NAME] [--resolution=DPI] \
--         [--mode=MODE] [--depth=BITS] [--area=WxH[+X+Y]] [--adf] [--pages=N] \
--         [scan.lua's options] <output directory>
--
-- --area takes the scan area in millimetres: its width and height, and
-- where its top left corner lies (default: the device's own area).
-- scan.lua's options (--strips=N, --name=NAME, --barcodes, --flatbed,
-- --auto-rotate, --auto-color) are passed on to it; with --auto-color a
-- colour or gray scan keeps its colours or levels where the page needs
-- them. Every value is checked against what the device offers before
-- anything is scanned, and the pages carry the values the device took: a
-- device that rounds a value (or cannot take the default) says so in one
-- line. The pages are labelled by their number in the scan ("scan 2").
-- No scan is kept on the disk: each goes from the scanner into the job.

-- Line by line, so that the progress shows also in a log or through a pipe.
io.stdout:setvbuf("line")
local Image = Lumbo.Image
Lumbo.finit()
local here = arg[0]:match("^(.*)/[^/]*$") or "."

-- A mistake on the command line stops the job before anything is scanned.
local usage = "usage: scan-sane.lua [--device=NAME] [--resolution=DPI] [--mode=MODE] " ..
              "[--depth=BITS] [--area=WxH[+X+Y]] [--adf] [--pages=N] [--strips=N] [--name=NAME] " ..
              "[--barcodes] [--flatbed] [--auto-rotate] [--auto-color] <output directory>"
local function refuse(problem) error("scan-sane.lua: " .. problem .. "\n" .. usage, 0) end

local given, outdir = {}, nil
-- The values as written; the numbers are checked once all are read.
local function keep(option) return function(v) given[option] = v end end
-- scan.lua's options, passed on as written; it checks their values before
-- the first page is scanned.
local jobWords = {}
local function pass(option)
  return function(v) jobWords[#jobWords + 1] = "--" .. option .. (v and "=" .. v or "") end
end
dofile(here .. "/options.lua")(arg, {
  switches = {adf = function() given.adf = true end, barcodes = pass("barcodes"),
              flatbed = pass("flatbed"), ["auto-rotate"] = pass("auto-rotate"),
              ["auto-color"] = pass("auto-color")},
  valued = {device = {"NAME", keep("device")}, resolution = {"DPI", keep("resolution")},
            mode = {"MODE", keep("mode")}, depth = {"BITS", keep("depth")},
            pages = {"N", keep("pages")}, area = {"WxH[+X+Y]", keep("area")},
            strips = {"N", pass("strips")}, name = {"NAME", pass("name")}},
  argument = function(a)
    if outdir then return "one output directory only, not " .. outdir .. " and " .. a end
    outdir = a
  end,
}, refuse)
for option, whole in pairs({resolution = false, depth = true, pages = true}) do
  local v = given[option] and tonumber(given[option])
  if given[option] and not (v and (not whole or (v >= 1 and v % 1 == 0))) then
    refuse("--" .. option .. "=" .. given[option] .. ": not a " ..
           (whole and "whole number above 0" or "number"))
  end
end
-- The area in millimetres: width x height, then + left + top.
local area
if given.area then
  local number = "(%d*%.?%d+)"
  local w, h, rest = given.area:match("^" .. number .. "x" .. number .. "(.*)$")
  local x, y = (rest or ""):match("^%+" .. number .. "%+" .. number .. "$")
  if rest == "" then x, y = "0", "0" end
  area = w and x and {tonumber(x), tonumber(y), tonumber(w), tonumber(h)}
  if not area or area[3] <= 0 or area[4] <= 0 then
    refuse("--area=" .. given.area .. ": not an area in millimetres, such as 210x297 or 100x50+10+20")
  end
end
if given.pages and not given.adf then refuse("--pages counts the feeder's pages: give --adf too") end
if not outdir then refuse("no output directory") end
local limit = tonumber(given.pages)

local function check(status, what)
  if status ~= 0 then error(what .. ": " .. SANE.strStatus(status), 0) end
end

check(SANE.init(), "SANE")
local status, devices = SANE.getDevices(false)
check(status, "device list")
for _, d in ipairs(devices) do print(string.format("%-20s %s %s (%s)", d.name, d.vendor, d.model, d.type)) end
local name = given.device or (devices[1] and devices[1].name)
if not name then error("no scanner found", 0) end
local status, device = SANE.open(name)
check(status, name)

-- Options by name. Their descriptors are read when used: a value set may
-- change what another option allows (a mode its resolutions).
local numbers = {}
for n = 1, select(2, SANE.getOption(device, 0)) - 1 do
  local d = SANE.getOptionDescriptor(device, n)
  if d and d.name then numbers[d.name] = n end
end
local function descriptor(option)
  local d = numbers[option] and SANE.getOptionDescriptor(device, numbers[option])
  if d and not d.cap.inactive then return d end
end
local function value(option)
  if not descriptor(option) then return nil end
  local status, v = SANE.getOption(device, numbers[option])
  if status == 0 then return v end
end

-- What the device allows, as "1..1200" or "Gray|Color"; nil for anything.
local function allowed(d)
  if d.range then return d.range.min .. ".." .. d.range.max end
  if d[1] ~= nil then
    local words = {}
    for i, w in ipairs(d) do words[i] = tostring(w) end
    return table.concat(words, "|")
  end
end

-- The value in the device's terms (a list entry as the device spells it,
-- any case accepted), or nil when the device does not offer it.
local function admitted(d, v)
  if d.type == 3 then
    for _, w in ipairs(d) do
      if w:lower() == v:lower() then return w end
    end
    return d[1] == nil and v or nil
  end
  local n = tonumber(v)
  if not n then return nil end
  if d.range then return n >= d.range.min and n <= d.range.max and n or nil end
  for _, w in ipairs(d) do
    if w == n then return n end
  end
  return d[1] == nil and n or nil
end

-- Sets an option and reads back what the device took. A value from the
-- command line (`word` is how it was written there) must be one the
-- device offers; a default it does not offer is left to the device. A
-- value taken other than asked (rounded, or the default refused) is told
-- in one line.
local function set(option, wanted, word)
  local d = descriptor(option)
  if not d then
    if word then refuse(word .. ": " .. name .. " has no " .. option .. " to set") end
    return nil
  end
  local v = admitted(d, tostring(wanted))
  if not v and word then
    refuse(word .. ": " .. name .. " offers " .. option .. " " .. (allowed(d) or "?"))
  end
  if v and SANE.setOption(device, numbers[option], v) ~= 0 and word then
    error("scan-sane.lua: " .. word .. ": " .. name .. " refuses it", 0)
  end
  local used = value(option)
  -- Fixed-point values come back in steps of 1/65536.
  local same = used == v or (type(used) == "number" and v and math.abs(used - v) < 2 ^ -16)
  if used ~= nil and not same then
    print(string.format("scan-sane.lua: %s: %s uses %s",
                        word or option .. " " .. tostring(wanted) .. " (the default)", name,
                        tostring(used)))
  end
  return used
end

local mode = set("mode", given.mode or "Gray", given.mode and "--mode=" .. given.mode)
local depth = given.depth and set("depth", given.depth, "--depth=" .. given.depth) or value("depth")
if given.adf then set("source", "Automatic Document Feeder", "--adf") end
if area then
  local word = "--area=" .. given.area
  local right, bottom = descriptor("br-x"), descriptor("br-y")
  if not (right and bottom and descriptor("tl-x") and descriptor("tl-y")) then
    refuse(word .. ": " .. name .. " has no scan area to set")
  end
  if right.unit ~= 3 then refuse(word .. ": " .. name .. " does not give its scan area in millimetres") end
  local x, y, w, h = area[1], area[2], area[3], area[4]
  if right.range and bottom.range and (x + w > right.range.max or y + h > bottom.range.max) then
    refuse(string.format("%s: %s scans at most %g x %g mm", word, name, right.range.max,
                         bottom.range.max))
  end
  -- The corner first: a bottom right corner above or left of the old top
  -- left one may be refused.
  set("tl-x", x, word)
  set("tl-y", y, word)
  set("br-x", x + w, word)
  set("br-y", y + h, word)
end
local resolution = set("resolution", given.resolution or 150,
                       given.resolution and "--resolution=" .. given.resolution)
if not resolution then error("scan-sane.lua: " .. name .. " does not say its resolution", 0) end
local dpi = math.floor(resolution + 0.5)

-- What the pages are scanned with, as the device has it.
local settings = {dpi .. " dpi"}
if mode then settings[#settings + 1] = mode end
if depth then settings[#settings + 1] = depth .. "-bit" end
local left, top, right, bottom = value("tl-x"), value("tl-y"), value("br-x"), value("br-y")
if left and top and right and bottom and descriptor("br-x").unit == 3 then
  settings[#settings + 1] = string.format("area %g x %g mm at %g,%g", right - left, bottom - top,
                                          left, top)
end
print(name .. ": " .. table.concat(settings, ", "))

-- One page into an Image; nil when the feeder is empty. Frames other than
-- whole gray or RGB ones (three-pass scanners) are not handled here.
local function scanPage()
  local status = SANE.start(device)
  if status == 7 then return nil end  -- no documents
  check(status, "start")
  local status, p = SANE.getParameters(device)
  check(status, "parameters")
  if p.format > 1 or p.lines < 0 or (p.format == 1 and p.depth == 1) then
    error(name .. ": unsupported frame format", 0)
  end
  local page = Image.new()
  page:setImageData(p.pixels_per_line, p.lines, p.format == 1 and 3 or 1, p.depth, "")
  local offset, total = 0, p.bytes_per_line * p.lines
  while offset < total do
    local status, length = SANE.read(device, page, offset, 65536)
    if status == 5 then break end
    check(status, "read")
    offset = offset + length
  end
  SANE.cancel(device)
  -- SANE.read copies the device's bytes as they come. In a 1-bit frame
  -- SANE's 1 is black, an Image's 1 is white.
  if p.depth == 1 then page:invert() end
  page:setResolution(dpi, dpi)
  return page
end

-- The pages go through scan.lua's job as they are scanned: with its
-- options and the output directory as its command line, the scanner as
-- the source of its pages.
local scanned = 0
local function nextScan()
  if scanned > 0 and (not given.adf or (limit and scanned >= limit)) then return nil end
  local page = scanPage()
  if not page then
    if scanned == 0 then error("no pages scanned", 0) end
    return nil  -- the feeder is empty
  end
  scanned = scanned + 1
  local w, h = page:size()
  print(string.format("scanned page %d: %d x %d at %d dpi", scanned, w, h, dpi))
  return page, "scan " .. scanned
end
arg = {[0] = here .. "/scan.lua", unpack(jobWords)}
arg[#arg + 1] = outdir
local job = assert(loadfile(here .. "/scan.lua"))
local done, problem = pcall(job, {pages = nextScan, refuse = refuse})
SANE.close(device)
if not done then error(problem, 0) end
