-- The byte-string filters on Lumbo: zlib against Python's zlib, the PNG row
-- predictors against a Python transcription of the PNG filters, CCITT fax and
-- LZW against strips that libtiff's tiffcp wrote (and a Python LZW encoder for
-- both early-change settings), and the output limits that stop a bomb.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local P, q = T.path, T.quote

local function oracle(...)
  return T.check(T.oracle(...), "oracle " .. table.concat({...}, " "))
end

-- Bytes with long zero runs and every byte value, so zero bytes in the
-- middle of strings are exercised everywhere.
local sample = T.randomBytes(3000, 7) .. string.rep("\0", 700) .. "a\0b\0" .. T.randomBytes(301, 8)

-- zlib ---------------------------------------------------------------------
do
  for _, data in ipairs({sample, "", "\0", string.rep("\0", 100000)}) do
    local packed = Lumbo.zlibEncode(data)
    if T.check(type(packed) == "string", "zlibEncode of " .. #data .. " bytes") then
      T.eq(Lumbo.zlibDecode(packed), data, "zlib round trip of " .. #data .. " bytes")
      T.writeFile(P("lumbo.z"), packed)
      oracle("zlib-decompress", P("lumbo.z"), P("lumbo.out"))
      T.eq(T.readFile(P("lumbo.out")), data, "Python inflates zlibEncode of " .. #data .. " bytes")
    end
  end
  T.writeFile(P("sample.bin"), sample)
  -- zlib, raw deflate and gzip streams, each with its window bits
  for _, wbits in ipairs({15, 9, -15, 31}) do
    oracle("zlib-compress", wbits, P("sample.bin"), P("sample.z"))
    T.eq(Lumbo.zlibDecode(T.readFile(P("sample.z")), wbits), sample, "zlibDecode, window bits " .. wbits)
  end
  T.eq(Lumbo.zlibDecode(T.readFile(P("sample.z")), 47), sample, "zlibDecode detects gzip with 47")
  T.eq(Lumbo.zlibDecode("not zlib data"), nil, "zlibDecode of garbage gives nothing")
  local packed = Lumbo.zlibEncode(sample)
  local damaged = packed:sub(1, 40) .. string.char((packed:byte(41) + 1) % 256) .. packed:sub(42)
  T.eq(Lumbo.zlibDecode(damaged), nil, "zlibDecode of a damaged stream gives nothing")
  T.eq(Lumbo.zlibDecode(packed, 8), nil, "a window too small for the stream is an error")

  -- the output limit: a small input that expands a thousandfold
  local size = 4 * 1024 * 1024
  local bomb = Lumbo.zlibEncode(string.rep("\0", size))
  T.check(#bomb < size / 500, "the bomb is small")
  T.eq(#(Lumbo.zlibDecode(bomb, 15, size) or ""), size, "a limit of exactly the size")
  T.eq(Lumbo.zlibDecode(bomb, 15, size - 1), nil, "one byte over the limit gives nothing")
  T.eq(Lumbo.zlibDecode(bomb, 15, 65536), nil, "the bomb stops at the limit")
  T.eq(Lumbo.zlibDecode(bomb, nil, -1), nil, "a negative limit is refused")
  T.eq(Lumbo.zlibDecode(Lumbo.zlibEncode(""), 15, 0), "", "an empty result fits a limit of 0")
  T.raises(function() return Lumbo.zlibDecode({}) end, "cannot convert argument #1 from table",
           "zlibDecode wants a string")
end

-- PNG row predictors ---------------------------------------------------------
do
  -- the documented small cases
  local eight = "\1\2\3\4\5\7\9\11"
  local none = Lumbo.predictPNG(eight, 4, 0)
  T.eq(none, "\0\1\2\3\4\0\5\7\9\11", "predictPNG, filter 0")
  T.eq(Lumbo.predictPNG(eight, 4, 7), "\2\1\2\3\4\2\4\5\6\7", "predictPNG, unknown filter: Up")
  T.eq(Lumbo.unpredictPNG(none, 4, 10, 1, 8), eight, "unpredictPNG of the 10 bytes")
  T.eq(Lumbo.predictPNG(eight .. "\1\2\3", 4, 0), none, "a partial last row is not used")
  T.eq(Lumbo.predictPNG(eight, 0, 0), "", "row length 0 gives an empty string")
  T.eq(Lumbo.predictPNG(eight, -4, 1), "", "a negative row length gives an empty string")
  T.eq(Lumbo.predictPNG("", 4, 1), "", "no data")
  T.eq(Lumbo.unpredictPNG("abc", 2 ^ 31 - 1, 10, 1, 8), "", "a row longer than the data: no rows")
  T.eq(Lumbo.unpredictPNG("abc", 2 ^ 31 - 1, -8, 1, 8), "abc", "the same for TIFF keeps the data")
  T.eq(Lumbo.unpredictPNG("\0\1\2", 2, -8, -5, 8), "\0\1\2", "TIFF rows of 2: one row, pixel size at least 1")

  -- predictPNG filters single bytes; unpredictPNG undoes any per-row mix
  -- of the five filters at several pixel sizes (100: beyond the row)
  local rowLength = 30
  local data = T.randomBytes(rowLength * 9, 3)
  T.writeFile(P("rows.bin"), data)
  for filter = 0, 4 do
    oracle("png-filter", rowLength, 1, tostring(filter), P("rows.bin"), P("rows.f"))
    T.eq(Lumbo.predictPNG(data, rowLength, filter), T.readFile(P("rows.f")), "predictPNG, filter " .. filter)
  end
  for _, bpp in ipairs({1, 3, 6, 100}) do
    oracle("png-filter", rowLength, bpp, "012340241", P("rows.bin"), P("rows.f"))
    local filtered = T.readFile(P("rows.f"))
    T.eq(Lumbo.unpredictPNG(filtered, rowLength, 10, bpp, 8), data,
         "unpredictPNG, all filters, " .. bpp .. " bytes per pixel")
  end

  -- TIFF horizontal differencing keeps the length
  local diffs = {}
  for i = 1, #data do
    local column = (i - 1) % rowLength
    local left = column >= 3 and data:byte(i - 3) or 0
    diffs[i] = string.char((data:byte(i) - left) % 256)
  end
  T.eq(Lumbo.unpredictPNG(table.concat(diffs), rowLength, -8, 3, 8), data, "TIFF predictor -8")

  -- a size that is not whole rows: the message, and the whole rows
  local child = P("mismatch.lua")
  T.writeFile(child, [[io.write(#Lumbo.unpredictPNG("\0\1\2\3\4\0\5\7\9\11\0", 4, 10, 1, 8))]])
  local output = T.capture(q(T.lumbo) .. " --renderer null --script " .. q(child) .. " 2>&1")
  T.check(output:find("unpredict size mismatch: 10 11", 1, true), "the size message: " .. output)
  T.check(output:find("\n8$") or output:find("^8$"), "whole rows returned: " .. output)
end

-- TIFF strips as references --------------------------------------------------
local function strip(name, options, source)
  local tif = P(name .. ".tif")
  T.check(T.sh("tiffcp " .. options .. " -r 100000 " .. q(source) .. " " .. q(tif) .. " 2>/dev/null"),
          "tiffcp " .. options)
  oracle("strip", tif, P(name .. ".strip"))
  return T.readFile(P(name .. ".strip")) or ""
end

local function run(command)
  T.check(T.sh("cd " .. q(T.work) .. " && " .. command), command)
end

-- CCITT fax ------------------------------------------------------------------
do
  -- text and noise, 203 columns (rows end inside a byte)
  run("pbmtext -builtin fixed 'Lumbo fax 0123 abcdefghijklmnop' | pamcut -width 203 > text.pbm")
  run("pgmnoise -randomseed=5 203 40 | pgmtopbm -threshold -value 0.8 > noise.pbm")
  run("pnmcat -tb text.pbm noise.pbm | pnmtotiff -none > page.tif 2>/dev/null")
  local columns = tonumber(T.capture("tiffinfo " .. q(P("page.tif")) .. " | sed -n 's/.*Image Width: \\([0-9]*\\).*/\\1/p'"))
  local rows = tonumber(T.capture("tiffinfo " .. q(P("page.tif")) .. " | sed -n 's/.*Image Length: \\([0-9]*\\).*/\\1/p'"))
  T.eq(columns, 203, "fixture width")
  local rowBytes = math.floor((columns + 7) / 8)
  local raw = strip("fax-none", "-c none", P("page.tif"))
  T.eq(#raw, rowBytes * (rows or 0), "raw strip size")
  for _, c in ipairs({{"g4", -1}, {"g3:1d", 0}, {"g3:2d", 4}}) do
    local coded = strip("fax-" .. c[1]:gsub(":", "-"), "-c " .. c[1], P("page.tif"))
    T.eq(Lumbo.ccittDecode(coded, columns, rows, c[2], false, true), raw, "ccittDecode " .. c[1])
    T.eq(Lumbo.ccittDecode(coded, columns, 0, c[2], false, true), raw, "ccittDecode " .. c[1] .. " to the end")
  end
  local g4 = strip("fax-g4", "-c g4", P("page.tif"))
  T.eq(Lumbo.ccittDecode(g4, columns, 5, nil, nil, true), raw:sub(1, 5 * rowBytes), "five rows asked")
  -- black as 0 bits: every used bit inverted (pad bits are not compared)
  local inverted = Lumbo.ccittDecode(g4, columns, rows)
  local same = #inverted == #raw
  for i = 1, #raw do
    local mask = (i % rowBytes == 0) and 0xF8 or 0xFF  -- 203 = 25 * 8 + 3
    local a, b = raw:byte(i), inverted:byte(i) or 0
    for bit = 0, 7 do
      local m = 2 ^ bit
      if math.floor(mask / m) % 2 == 1 and math.floor(a / m) % 2 == math.floor(b / m) % 2 then same = false end
    end
  end
  T.check(same, "black is 0 by default")

  -- columns are checked; the limit keeps whole rows
  for _, bad in ipairs({0, -8, 2 ^ 21}) do
    T.eq(Lumbo.ccittDecode(g4, bad, rows, -1), "", "columns " .. bad .. " refused")
  end
  T.eq(Lumbo.ccittDecode(g4, columns, 0, -1, false, true, 3 * rowBytes + 5), raw:sub(1, 3 * rowBytes),
       "an output limit keeps whole rows")
  -- a fax bomb: every set bit is one more white row of 8192 columns
  local bomb = string.rep("\255", 4096)
  T.eq(#Lumbo.ccittDecode(bomb, 8192, 0, -1, false, false, 1000000), math.floor(1000000 / 1024) * 1024,
       "a fax bomb stops at the limit")
  -- hostile data: no crash, whole rows, never more than asked
  for seed = 1, 30 do
    local junk = T.randomBytes(200 + seed * 7, seed)
    for _, k in ipairs({-1, 0, 3}) do
      local out = Lumbo.ccittDecode(junk, 100, 50, k, seed % 2 == 0, true)
      T.check(type(out) == "string" and #out % 13 == 0 and #out <= 50 * 13,
              "junk fax data, seed " .. seed .. " K " .. k)
    end
  end
end

-- LZW ------------------------------------------------------------------------
do
  run("pgmnoise -randomseed=9 -maxval=7 160 90 > lzw.pgm && pnmtotiff -none lzw.pgm > lzw.tif 2>/dev/null")
  run("pgmnoise -randomseed=4 -maxval=3 160 90 > lzwb.pgm && rgb3toppm lzw.pgm lzwb.pgm lzw.pgm |" ..
      " pnmtotiff -none -truecolor > lzwc.tif 2>/dev/null")
  for _, name in ipairs({"lzw", "lzwc"}) do
    local raw = strip(name .. "-none", "-c none", P(name .. ".tif"))
    local coded = strip(name .. "-lzw", "-c lzw", P(name .. ".tif"))
    T.check(#raw > 0 and #coded > 0, name .. " fixtures")
    T.eq(Lumbo.lzwDecode(coded, true), raw, "lzwDecode of tiffcp's LZW, " .. name)
  end
  -- both code-width rules; long inputs pass several clear codes
  local inputs = {sample, string.rep("abcab", 3000) .. T.randomBytes(9000, 11), "x", ""}
  for index, data in ipairs(inputs) do
    T.writeFile(P("lzw.in"), data)
    for early = 0, 1 do
      oracle("lzw-encode", early, P("lzw.in"), P("lzw.out"))
      T.eq(Lumbo.lzwDecode(T.readFile(P("lzw.out")), early == 1), data,
           "lzwDecode, input " .. index .. ", early change " .. early)
    end
  end
  -- the default is no early change
  T.writeFile(P("lzw.in"), inputs[2])
  oracle("lzw-encode", 0, P("lzw.in"), P("lzw.out"))
  T.eq(Lumbo.lzwDecode(T.readFile(P("lzw.out"))), inputs[2], "early change off by default")
  -- a first code beyond the table: clear (256) then 300, 9 bits each, with
  -- data after it (a bad code in the very last byte counts as cut data)
  T.eq(Lumbo.lzwDecode("\128\075\000\000\000\000"), nil, "a bad code gives nothing")
  -- the output limit
  T.writeFile(P("lzw.in"), string.rep("\0", 300000))
  oracle("lzw-encode", 1, P("lzw.in"), P("lzw.out"))
  local bomb = T.readFile(P("lzw.out"))
  T.eq(#(Lumbo.lzwDecode(bomb, true, 300000) or ""), 300000, "a limit of exactly the size")
  T.eq(Lumbo.lzwDecode(bomb, true, 299999), nil, "over the limit gives nothing")
  T.eq(Lumbo.lzwDecode(bomb, true, -5), nil, "a negative limit is refused")
  for seed = 1, 30 do
    local out = Lumbo.lzwDecode(T.randomBytes(300, seed), seed % 2 == 0, 100000)
    T.check(out == nil or #out <= 100000, "junk LZW data, seed " .. seed)
  end
end

T.finish()
