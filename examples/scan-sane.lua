-- Scanning through SANE into the scan job of scan.lua: lists the devices,
-- takes the one named (or the first), sets resolution and mode, scans one
-- page, or every page of the automatic document feeder with --adf, and
-- files the pages through scan.lua's clean-up and writing (a Group 4 TIFF
-- and a PDF in the output directory).
--
--   lumbo --renderer null --script scan-sane.lua [--device=NAME] [--resolution=DPI] \
--         [--mode=Gray|Color|Lineart] [--adf] [--pages=N] <output directory>

-- Line by line, so that the progress shows also in a log or through a pipe.
io.stdout:setvbuf("line")
local Image, Codec = Lumbo.Image, Lumbo.Codec
Lumbo.finit()
local here = arg[0]:match("^(.*)/[^/]*$") or "."

local options = {resolution = 150, mode = "Gray"}
local outdir
for _, a in ipairs(arg) do
  local key, value = a:match("^%-%-(%w+)=(.*)$")
  if a == "--adf" then options.adf = true
  elseif key then options[key] = value
  else outdir = a end
end
if not outdir then
  error("usage: scan-sane.lua [--device=NAME] [--resolution=DPI] [--mode=MODE] [--adf] " ..
        "[--pages=N] <output directory>", 0)
end
local limit = tonumber(options.pages)

local function check(status, what)
  if status ~= 0 then error(what .. ": " .. SANE.strStatus(status), 0) end
end

check(SANE.init(), "SANE")
local status, devices = SANE.getDevices(false)
check(status, "device list")
for _, d in ipairs(devices) do print(string.format("%-20s %s %s (%s)", d.name, d.vendor, d.model, d.type)) end
local name = options.device or (devices[1] and devices[1].name)
if not name then error("no scanner found", 0) end
local status, device = SANE.open(name)
check(status, name)

-- Options by name; those the device lacks are left alone.
local numbers = {}
for n = 1, select(2, SANE.getOption(device, 0)) - 1 do
  local d = SANE.getOptionDescriptor(device, n)
  if d and d.name then numbers[d.name] = n end
end
local function set(option, value)
  if numbers[option] and SANE.setOption(device, numbers[option], value) ~= 0 then
    print("warning: " .. name .. " refuses " .. option .. " " .. tostring(value))
  end
end
set("resolution", tonumber(options.resolution))
set("mode", options.mode)
if options.adf then set("source", "Automatic Document Feeder") end

-- One page into an Image; nil when the feeder is empty. Frames other than
-- whole gray or RGB ones (three-pass scanners) are not handled here.
local function scanPage()
  local status = SANE.start(device)
  if status == 7 then return nil end  -- no documents
  check(status, "start")
  local status, p = SANE.getParameters(device)
  check(status, "parameters")
  if p.format > 1 or p.lines < 0 then error(name .. ": unsupported frame format", 0) end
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
  page:setResolution(tonumber(options.resolution), tonumber(options.resolution))
  return page
end

local files = {}
repeat
  local page = scanPage()
  if not page then break end
  local file = string.format("%s/sane-page-%03d.png", outdir, #files + 1)
  if not Codec.writeImage(file, page) then error("cannot write " .. file, 0) end
  local w, h = page:size()
  print(string.format("scanned page %d: %d x %d", #files + 1, w, h))
  files[#files + 1] = file
  page:delete()
until not options.adf or (limit and #files >= limit)
SANE.close(device)
if #files == 0 then error("no pages scanned", 0) end

-- The pages go through scan.lua's job as if given on its command line.
arg = {outdir}
for _, file in ipairs(files) do arg[#arg + 1] = file end
local ok, problem = pcall(dofile, here .. "/scan.lua")
for _, file in ipairs(files) do os.remove(file) end
if not ok then error(problem, 0) end
