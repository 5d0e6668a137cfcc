-- examples/scan-sane.lua (and scan.lua's command line) as a user runs them,
-- against SANE's "test" backend and scanimage: mistyped options stop before
-- anything is scanned or created; the output directory is made or refused
-- with the system's reason; pages carry the resolution the device took; a
-- lineart scan comes out as scanimage shows it; and the SANE binding says
-- what is wrong with a string value it or the device refuses.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local q = T.quote
local examples = T.here .. "/../../examples"

for _, tool in ipairs({"/usr/bin/scanimage", "/usr/bin/pdfinfo", "/usr/bin/compare"}) do
  T.check(T.sh("test -x " .. tool), tool .. " is installed")
end

-- A SANE configuration directory with the test backend and `settings`.
local function saneConfig(name, settings)
  local dir = T.path(name)
  T.sh("mkdir -p " .. q(dir))
  T.writeFile(dir .. "/dll.conf", "test\n")
  T.writeFile(dir .. "/test.conf", "number_of_devices 1\n" .. (settings or ""))
  return dir
end
local plain = saneConfig("sane-plain")

-- The pages' words do not matter here: a stand-in tesseract first in PATH
-- answers at once with an empty page.
T.sh("mkdir -p " .. q(T.path("bin")))
T.writeFile(T.path("bin/tesseract"),
            "#!/bin/sh\ncat >/dev/null\necho \"<div class='ocr_page' title='bbox 0 0 1 1'></div>\"\n")
T.sh("chmod +x " .. q(T.path("bin/tesseract")))

-- Runs a script with lumbo; its output (both streams) and exit status.
local function lumbo(config, script, words)
  local out = T.capture("PATH=" .. q(T.path("bin")) .. ":$PATH SANE_CONFIG_DIR=" .. q(config) .. " " .. q(T.lumbo) ..
                        " --renderer null --script " .. q(script) .. " " .. words ..
                        " 2>&1; echo status=$?")
  return out, tonumber(out:match("status=(%d+)%s*$"))
end
local function scanSane(config, words) return lumbo(config, examples .. "/scan-sane.lua", words) end

local function exists(path) return Lumbo.stat(path) ~= nil end

-- --- mistakes on the command line -----------------------------------------------

local fresh = 0
local function freshDir()
  fresh = fresh + 1
  return T.path("out-" .. fresh)
end

-- {job, words, what the job says}; scan.lua is given a page it could file.
T.sh("/usr/bin/convert -size 40x30 xc:white " .. q(T.path("page.png")))
local mistakes = {
  {"scan-sane.lua", "--resolutoin=300", "unknown option --resolutoin=300"},
  {"scan-sane.lua", "--autorotate", "unknown option --autorotate"},
  {"scan-sane.lua", "--test-picture=Grid", "unknown option --test-picture=Grid"},
  {"scan-sane.lua", "--pages 3", "--pages needs a value: --pages=N"},
  {"scan-sane.lua", "--adf --pages=3 --adf=yes", "--adf takes no value"},
  {"scan-sane.lua", "--resolution=abc", "--resolution=abc: not a number"},
  {"scan-sane.lua", "--adf --pages=two", "--pages=two: not a whole number above 0"},
  {"scan-sane.lua", "--pages=3", "--pages counts the feeder's pages: give --adf too"},
  {"scan-sane.lua", "--mode=colour", "--mode=colour: test:0 offers mode Gray|Color"},
  {"scan-sane.lua", "--resolution=5000", "--resolution=5000: test:0 offers resolution 1..1200"},
  {"scan-sane.lua", "--depth=4", "--depth=4: test:0 offers depth 1|8|16"},
  {"scan.lua", "--autorotate", "unknown option --autorotate"},
  {"scan.lua", "--strips 4", "--strips needs a value: --strips=N"},
  {"scan.lua", "--strips=many", "--strips=many: not a number"},
  {"scan.lua", "--name=", "--name needs a value: --name=NAME"},
  {"scan.lua", "--barcodes=yes", "--barcodes takes no value"},
  -- scan-sane.lua passes scan.lua's options on; scan.lua checks them
  -- before the first page is scanned, and the scan area is checked
  -- against the device.
  {"scan-sane.lua", "--strips=many", "--strips=many: not a number"},
  {"scan-sane.lua", "--name=", "--name needs a value: --name=NAME"},
  {"scan-sane.lua", "--area=wide", "--area=wide: not an area in millimetres, such as 210x297 or 100x50+10+20"},
  {"scan-sane.lua", "--area=0x50", "--area=0x50: not an area in millimetres, such as 210x297 or 100x50+10+20"},
  {"scan-sane.lua", "--area=150x50+100+0", "--area=150x50+100+0: test:0 scans at most 200 x 200 mm"},
  -- Both jobs read options with examples/options.lua: the first problem
  -- in the order of the command line is told.
  {"scan.lua", "--strips=many --autorotate", "--strips=many: not a number"},
  {"scan-sane.lua", "--autorotate --adf=yes", "unknown option --autorotate"},
}
for _, case in ipairs(mistakes) do
  local job, words, message = case[1], case[2], case[3]
  local dir = freshDir()
  local out, status = lumbo(plain, examples .. "/" .. job, words .. " " .. q(dir) ..
                            (job == "scan.lua" and " " .. q(T.path("page.png")) or ""))
  local what = job .. " " .. words
  T.eq(status, 1, what .. ": status")
  T.check(out:find(job .. ": " .. message .. "\nusage: " .. job .. " ", 1, true),
          what .. ": says '" .. message .. "' and the usage: " .. out)
  T.check(not out:find("scanned page", 1, true) and not exists(dir),
          what .. ": nothing scanned or created")
end

-- --- the output directory ------------------------------------------------------------

T.writeFile(T.path("a-file"), "")
for _, case in ipairs({{T.path("missing/out"), "No such file or directory"},
                       {T.path("a-file"), "Not a directory"}}) do
  local out, status = scanSane(plain, "--resolution=50 " .. q(case[1]))
  T.eq(status, 1, case[1] .. ": status")
  T.check(out:find("cannot write into " .. case[1] .. ": " .. case[2], 1, true) and
          not out:find("scanned page", 1, true), case[1] .. ": refused before scanning: " .. out)
  out, status = lumbo(plain, examples .. "/scan.lua", q(case[1]) .. " " .. q(T.path("page.png")))
  T.check(status == 1 and out:find("scan.lua: cannot write into " .. case[1] .. ": " .. case[2],
                                   1, true), "scan.lua " .. case[1] .. ": " .. out)
end
local made = freshDir()
local out, status = scanSane(plain, "--resolution=50 " .. q(made))
T.eq(status, 0, "a new output directory: " .. out)
T.check(exists(made .. "/scan.pdf"), "the directory was made and filled")
-- A file of the user's named as the job's scans are stays as it was.
T.writeFile(made .. "/sane-page-001.png", "mine")
out, status = scanSane(plain, "--resolution=50 " .. q(made))
T.eq(status, 0, "an output directory holding a sane-page file: " .. out)
T.eq(T.readFile(made .. "/sane-page-001.png"), "mine", "the user's file is left alone")

-- --- the resolution the device took ---------------------------------------------------

-- Resolutions 200 to 600 in steps of 100: 250 is rounded, the job's
-- default of 150 is refused.
local coarse = saneConfig("sane-coarse", "resolution_min 200.0\nresolution_max 600.0\n" ..
                          "resolution_quant 100.0\nresolution 300.0\n")
local function pageWidthMM(pdf)
  local points = T.capture("pdfinfo " .. q(pdf)):match("Page size:%s*([%d.]+)")
  return points and tonumber(points) * 25.4 / 72
end
for _, case in ipairs({{"--resolution=250", "scan-sane.lua: --resolution=250: test:0 uses 300"},
                       {"", "scan-sane.lua: resolution 150 (the default): test:0 uses 300"}}) do
  local dir = freshDir()
  local out, status = scanSane(coarse, case[1] .. " " .. q(dir))
  T.eq(status, 0, case[1] .. ": status: " .. out)
  T.check(out:find(case[2] .. "\n", 1, true), case[1] .. ": says what is used: " .. out)
  T.check(out:find("scanned page 1: %d+ x %d+ at 300 dpi"), case[1] .. ": labelled 300 dpi: " .. out)
  -- The test device scans 80 x 100 mm.
  T.near(pageWidthMM(dir .. "/scan.pdf"), 80, 0.2, case[1] .. ": the PDF page is as wide as the scan")
end

-- --- lineart as scanimage shows it ----------------------------------------------------

-- The example runs with scan.lua's filing replaced by keeping the scanned
-- pages, so that they are compared as the device gave them.
local grid = saneConfig("sane-grid", 'test-picture "Grid"\n')
T.writeFile(T.path("keep-pages.lua"), [[
local example, keep = arg[1], arg[2]
local realLoadfile = loadfile
function loadfile(file)
  if not file:match("/scan%.lua$") then return realLoadfile(file) end
  return function(caller)
    local n = 0
    while true do
      local page = caller.pages()
      if not page then return end
      n = n + 1
      Lumbo.Codec.writeImage(keep .. "/scanned-" .. n .. ".png", page)
    end
  end
end
arg = {[0] = example, select(3, unpack(arg))}
dofile(example)
]])
for _, depth in ipairs({1, 8}) do
  local dir = freshDir()
  local out, status = lumbo(grid, T.path("keep-pages.lua"),
                            q(examples .. "/scan-sane.lua") .. " " .. q(T.work) ..
                            " --resolution=50 --depth=" .. depth .. " " .. q(dir))
  T.eq(status, 0, depth .. "-bit scan: " .. out)
  local want = T.path("scanimage-" .. depth .. ".pnm")
  T.sh("SANE_CONFIG_DIR=" .. q(grid) .. " /usr/bin/scanimage -d test:0 --format=pnm " ..
       "--resolution 50 --mode Gray --depth " .. depth .. " > " .. q(want) .. " 2>/dev/null")
  T.eq(T.differingPixels(T.path("scanned-1.png"), want), "0",
       depth .. "-bit scan: pixels equal scanimage's")
  os.remove(T.path("scanned-1.png"))
end

-- --- scan.lua's options, the scan area and the labels ------------------------------------

-- A colour picture, 60 x 40 mm of it from 10 mm right and 5 mm down, with
-- --auto-color and a name: it stays colour in both files, the page is the
-- area's size, the line labels it by its scan number, and no scan of the
-- job's is left in the output directory.
local pattern = saneConfig("sane-pattern", 'test-picture "Color pattern"\n')
do
  local dir = freshDir()
  local out, status = scanSane(pattern, "--resolution=100 --mode=Color --auto-color --name=colour " ..
                               "--area=60x40+10+5 --adf --pages=2 " .. q(dir))
  T.eq(status, 0, "passed options: " .. out)
  T.check(out:find("test:0: 100 dpi, Color, 8-bit, area 60 x 40 mm at 10,5\n", 1, true),
          "the settings line shows the area: " .. out)
  for n = 1, 2 do
    T.check(out:find("\npage " .. n .. "%s+scan " .. n .. "%s.*  colour"), "page " .. n ..
            " is labelled scan " .. n .. " and stays colour: " .. out)
  end
  T.check(exists(dir .. "/colour.tif") and exists(dir .. "/colour.pdf") and not exists(dir .. "/scan.pdf"),
          "--name names the files")
  local info = T.capture("pdfinfo " .. q(dir .. "/colour.pdf"))
  local w, h = info:match("Page size:%s*([%d.]+) x ([%d.]+)")
  T.near(tonumber(w) * 25.4 / 72, 60, 0.5, "the PDF page is as wide as the area")
  T.near(tonumber(h) * 25.4 / 72, 40, 0.5, "and as high")
  T.check(T.capture("pdfimages -list " .. q(dir .. "/colour.pdf")):find("%s+rgb%s+3%s+8%s+image"),
          "the PDF pages are RGB")
  T.eq(T.capture("ls -A " .. q(dir)), "colour.pdf\ncolour.tif\n", "nothing else is left")
end
-- A 16-bit gray scan with --auto-color keeps its gray levels.
do
  local dir = freshDir()
  local out, status = scanSane(pattern, "--resolution=100 --mode=Gray --depth=16 --auto-color " .. q(dir))
  T.eq(status, 0, "16-bit gray: " .. out)
  T.check(out:find("\npage 1%s+scan 1%s.*  gray"), "the 16-bit page stays gray: " .. out)
end

-- --- the binding's own words on string values -------------------------------------------

T.writeFile(T.path("strings.lua"), [[
io.stdout:setvbuf("no")  -- in order with the binding's lines on standard error
SANE.init()
local _, h = SANE.open("test:0")
local number = {}
for n = 1, select(2, SANE.getOption(h, 0)) - 1 do
  local d = SANE.getOptionDescriptor(h, n)
  if d.name then number[d.name] = n end
end
print("colour", SANE.setOption(h, number.mode, "colour"))
print("Colr", SANE.setOption(h, number.mode, "Colr"))
print("color", SANE.setOption(h, number.mode, "color"), select(2, SANE.getOption(h, number.mode)))
SANE.setOption(h, number["enable-test-options"], true)
local size = SANE.getOptionDescriptor(h, number.string).size
print("long", SANE.setOption(h, number.string, string.rep("x", size)), size)
print("zero", SANE.setOption(h, number.string, "a\0b"))
]])
out = lumbo(plain, T.path("strings.lua"), "")
local size = out:match("long\t4\t(%d+)")
T.check(size, "a string as long as the option is refused: " .. out)
for _, line in ipairs({
  'lumbo: SANE.setOption: mode: "colour" is not one of Gray|Color\ncolour\t4\n',
  'lumbo: SANE.setOption: mode: "Colr" is not one of Gray|Color\nColr\t4\n',
  "color\t0\tColor\n",
  "lumbo: SANE.setOption: string: a value of " .. tostring(size) ..
    " bytes is too long (the option holds at most " .. (tonumber(size or 1) - 1) .. ")\n",
  "lumbo: SANE.setOption: string: the value holds a zero byte\nzero\t4\n",
}) do
  T.check(out:find(line, 1, true), "the binding says: " .. line .. " in: " .. out)
end

T.finish()
