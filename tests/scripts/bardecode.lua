-- Image:bardecode from scripts: a page with an EAN-13 and a Code 128 made
-- by zint and placed by ImageMagick at known spots, read with the defaults
-- and with each argument; a turned copy for the directions; refused
-- arguments; and examples/scan.lua --barcodes.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Image, Codec = Lumbo.Image, Lumbo.Codec
local P, q = T.path, T.quote
local root = T.here .. "/../.."
local convert = "/usr/bin/convert"

for _, tool in ipairs({"/usr/bin/zint", convert}) do
  if not T.sh("test -x " .. q(tool)) then error("required tool missing: " .. tool, 0) end
end

-- zint draws 2 pixels per module at scale 1: 2-pixel modules here.
T.check(T.sh("zint -b EANX -d 501234567890 --height=40 -o " .. q(P("ean.png")) .. " >/dev/null"), "zint EAN-13")
T.check(T.sh("zint -b CODE128 -d 'Lumbo 128' --height=40 -o " .. q(P("c128.png")) .. " >/dev/null"),
        "zint Code 128")
T.check(T.sh("zint -b GS1_128 -d '[01]09501101530003' --height=40 -o " .. q(P("gs1.png")) ..
             " >/dev/null"), "zint GS1-128")
-- A white page, the EAN at (100, 60), Code 128 at (100, 260), GS1-128 at
-- (500, 60): zint leaves no margin left of a Code 128, so its first bar is
-- at x = 100; an EAN starts after zint's own quiet zone.
T.check(T.sh(convert .. " -size 900x400 xc:white " .. q(P("ean.png")) .. " -geometry +100+60 -composite " ..
             q(P("c128.png")) .. " -geometry +100+260 -composite " .. q(P("gs1.png")) ..
             " -geometry +500+60 -composite -colorspace gray -depth 8 " .. q(P("page.pgm"))), "page")
T.check(T.sh(convert .. " " .. q(P("page.pgm")) .. " -rotate 90 " .. q(P("upright.pgm"))), "turned page")
-- As a sheet-fed scanner delivers it: on a dark background, slightly turned.
T.check(T.sh(convert .. " " .. q(P("page.pgm")) .. " -background '#303438' -rotate 1.5 -bordercolor '#303438'" ..
             " -border 40 " .. q(P("scan.pgm"))), "scanned page")

local page = Image.new()
T.eq(Codec.readImage(P("page.pgm"), page, "", 0), 1, "read the page")

-- "code:type" of each result, in order.
local function readings(list)
  local out = {}
  for i, r in ipairs(list) do out[i] = r.type .. ":" .. r.code end
  return table.concat(out, " ")
end

local expected = "ean13:501234567890 code128:Lumbo 128 code128:0109501101530003"
local all = page:bardecode("any")
T.eq(readings(all), expected, "defaults: every code once, by type then text")
-- Positions: where the first bar starts (the run before counts one pixel
-- short) on the first bundle of rows (0, 8, 16, ...) that crosses the code.
local where = {
  ["501234567890"] = {122, 64}, ["Lumbo 128"] = {100, 264}, ["0109501101530003"] = {500, 64},
}
for _, r in ipairs(all) do
  T.eq(type(r.code), "string", "code is a string")
  T.eq(type(r.type), "string", "type is a string")
  T.check(type(r.x) == "number" and r.x == math.floor(r.x), "x is an integer")
  T.check(type(r.y) == "number" and r.y == math.floor(r.y), "y is an integer")
  local w = where[r.code] or {-100, -100}
  T.near(r.x, w[1], 2, "x of " .. r.code)
  T.eq(r.y, w[2], "y of " .. r.code)
end
T.eq(#all, 3, "array of three")
T.eq(all[4], nil, "nothing after the last")

-- Each argument.
T.eq(readings(page:bardecode("ean")), "ean13:501234567890", "types ean")
T.eq(readings(page:bardecode("code128")), "code128:Lumbo 128 code128:0109501101530003", "types code128")
T.eq(readings(page:bardecode("code39")), "", "types code39")
T.eq(readings(page:bardecode("code25")), "", "types code25")
T.eq(readings(page:bardecode("any", 7)), expected, "argument 3 has no effect")
T.eq(readings(page:bardecode("any", nil, 1)), expected, "one line per bundle")
T.eq(readings(page:bardecode("any", nil, 10, nil)), expected, "ten lines per bundle")
T.eq(readings(page:bardecode("any", nil, nil, 1000)), "", "skip past every code: rows 0 to 2 only")
local sparse = page:bardecode("any", nil, 3, 100)
T.eq(readings(sparse), expected, "skip 100: bundles at rows 0, 100, 200, 300")
for _, r in ipairs(sparse) do T.eq(r.y, r.code == "Lumbo 128" and 300 or 100, "y with skip 100 of " .. r.code) end
T.eq(readings(page:bardecode("any", nil, nil, nil, 1)), expected, "left to right")
T.eq(readings(page:bardecode("any", nil, nil, nil, 4)), "", "right to left only")
T.eq(readings(page:bardecode("any", nil, nil, nil, 10)), "", "columns only")
T.raises(function() page:bardecode("any", "three") end, "argument #3", "argument 3 must be a number")
T.raises(function() page:bardecode("any", nil, "x") end, "argument #4", "line count must be a number")
T.raises(function() page:bardecode() end, "argument #2", "types are required")

-- Turned a quarter clockwise the codes read top to bottom.
local upright = Image.new()
T.eq(Codec.readImage(P("upright.pgm"), upright, "", 0), 1, "read the turned page")
T.eq(readings(upright:bardecode("any")), expected, "turned: defaults")
T.eq(readings(upright:bardecode("any", nil, nil, nil, 2)), expected, "turned: top to bottom")
T.eq(readings(upright:bardecode("any", nil, nil, nil, 8)), "", "turned: bottom to top only")
T.eq(readings(upright:bardecode("any", nil, nil, nil, 5)), "", "turned: rows only")
for _, r in ipairs(upright:bardecode("any")) do
  -- the page's row y is now column 399 - y; positions run down the column
  T.check(r.y > 90 and r.y < 900, "turned: y runs along the column (" .. r.y .. ")")
end

-- Refused arguments give an empty table and one line on standard error.
local probe = P("probe.lua")
local function stderrOf(call)
  T.writeFile(probe, "local img = Lumbo.Image.new()\n" ..
                     "Lumbo.Codec.readImage(" .. string.format("%q", P("page.pgm")) .. ", img, '', 0)\n" ..
                     "local r = " .. call .. "\nprint('results=' .. #r)\n")
  return T.capture(q(T.lumbo) .. " --renderer null --script " .. q(probe) .. " 2>&1")
end
local out = stderrOf("img:bardecode('qr')")
T.check(out:find("Unmatched bardecode types: qr\n", 1, true) and out:find("results=0", 1, true),
        "unknown type word: " .. out)
out = stderrOf("img:bardecode('any', nil, 0)")
T.check(out:find("lumbo: bardecode: the line count must be at least 1\n", 1, true) and
        out:find("results=0", 1, true), "line count 0: " .. out)
out = stderrOf("img:bardecode('any', nil, 3, 0)")
T.check(out:find("lumbo: bardecode: the line skip must be at least 1\n", 1, true) and
        out:find("results=0", 1, true), "line skip 0: " .. out)

-- The scan job lists the codes of each page.
out = T.capture(q(T.lumbo) .. " --renderer null --script " .. q(root .. "/examples/scan.lua") ..
                " --barcodes " .. q(T.work) .. " " .. q(P("scan.pgm")) .. " 2>/dev/null")
T.check(out:find("barcode ean13    501234567890 at", 1, true) and
        out:find("barcode code128  Lumbo 128 at", 1, true), "scan.lua --barcodes: " .. out)
out = T.capture(q(T.lumbo) .. " --renderer null --script " .. q(root .. "/examples/scan.lua") ..
                " " .. q(T.work) .. " " .. q(P("scan.pgm")) .. " 2>/dev/null")
T.check(out:find("scan.pgm", 1, true) and not out:find("  barcode ", 1, true), "scan.lua without --barcodes: " .. out)

T.finish()
