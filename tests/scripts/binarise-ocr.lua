-- Binarisation and the empty-page test driven from a script: optimize2bw
-- then a 127 threshold must let tesseract read at least as many words of a
-- degraded page as ImageMagick's -threshold 50% does, and detectEmptyPage
-- must tell a blank page with specks from a page of text.
local I = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/imagelib.lua")
local T = I.T
local P, q = T.path, T.quote
local Codec = Lumbo.Codec

-- A gray page rendered by ImageMagick, read in as gray8.
local function page(name, w, h, drawing)
  if not I.convert(string.format("-size %dx%d xc:white %s -colorspace Gray -depth 8 gray:%s", w, h, drawing,
                                 q(P(name .. ".gray")))) then
    return nil
  end
  return I.image(w, h, 1, 8, T.readFile(P(name .. ".gray")))
end

local function annotate(lines, x, top, step)
  local out = {}
  for i, line in ipairs(lines) do
    out[i] = string.format("-annotate +%d+%d %s", x, top + step * (i - 1), q(line))
  end
  return table.concat(out, " ")
end

-- Words tesseract reads from a file that are words of the text, each word
-- of the text counted at most as often as it occurs.
local function wordsRead(file, words)
  local available, correct = {}, 0
  for _, word in ipairs(words) do available[word] = (available[word] or 0) + 1 end
  local text = T.capture("OMP_THREAD_LIMIT=1 /usr/bin/tesseract " .. q(P(file)) .. " - --psm 6 2>/dev/null")
  for word in text:gmatch("%S+") do
    if (available[word] or 0) > 0 then
      available[word] = available[word] - 1
      correct = correct + 1
    end
  end
  return correct
end

-- A faint print (gray ink) at 300 dpi, light falling off toward the right,
-- then blur and noise.
do
  local lines = {
    "Morning light crossed the harbour and the boats",
    "Every ledger page was copied twice by hand",
    "Dim corners of a scan hide letters from plain cuts",
    "Quiet rivers carry seven barges past the mill",
  }
  local words = {}
  for _, line in ipairs(lines) do
    for word in line:gmatch("%S+") do words[#words + 1] = word end
  end
  local src = page("ocr", 1400, 520, "-fill gray52 -font DejaVu-Sans -pointsize 44 " ..
                   annotate(lines, 40, 100, 110) ..
                   " \\( -size 520x1400 gradient:gray100-gray76 -rotate -90 \\) -compose multiply -composite" ..
                   " -blur 0x1.2 -seed 16 -attenuate 0.6 +noise Gaussian")
  if src then
    local img = I.copy(src)
    img:optimize2bw()
    T.eq(img:getSPP() .. "x" .. img:getBPS(), "1x8", "optimize2bw gives gray8")
    img:colorspace("bw")
    T.check(Codec.writeImage(P("ours.pbm"), img), "write ours.pbm")
    I.convert("-size 1400x520 -depth 8 gray:" .. q(P("ocr.gray")) .. " -threshold 50% " .. q(P("plain.pbm")))
    local ours, plain = wordsRead("ours.pbm", words), wordsRead("plain.pbm", words)
    print(string.format("words read: optimize2bw %d, -threshold 50%% %d, of %d", ours, plain, #words))
    T.check(ours >= plain, "optimize2bw reads no fewer words than -threshold 50%")
    T.check(ours >= #words / 2, "optimize2bw reads at least half the words")
  end
end

-- An A4 page at 150 dpi: blank but for a few specks and a little noise, and
-- the same page with lines of text. Each is tested as gray8 (converted and
-- binarised inside the test), as rgb8 and as the bilevel image a scan script
-- would keep.
do
  local specks = {}
  for i = 1, 25 do
    local x, y = 60 + (i * 397) % 1120, 80 + (i * 613) % 1600
    specks[i] = string.format("circle %d,%d %d,%d", x, y, x + 2, y)
  end
  local noise = "-seed 15 -attenuate 0.3 +noise Gaussian"
  local blank = page("blank", 1240, 1754, "-fill gray10 -draw " .. q(table.concat(specks, " ")) .. " " .. noise)
  local lines = {}
  for i = 1, 30 do lines[i] = "Line " .. i .. " of a page that is not empty, set in plain type." end
  local text = page("text", 1240, 1754, "-fill gray10 -font DejaVu-Serif -pointsize 30 " ..
                    annotate(lines, 90, 140, 50) .. " " .. noise)
  for _, c in ipairs({{"blank page with specks", blank, true}, {"page of text", text, false}}) do
    local what, src, empty = c[1], c[2], c[3]
    if src then
      local rgb = I.copy(src)
      rgb:colorspace("rgb8")
      local bilevel = I.copy(src)
      bilevel:optimize2bw()
      bilevel:colorspace("bw")
      for _, form in ipairs({{"gray8", src}, {"rgb8", rgb}, {"bilevel", bilevel}}) do
        local img = I.copy(form[2])
        local isEmpty, black = img:detectEmptyPage(0.5, 16)
        print(string.format("%s as %s: empty %s, %s black pixels", what, form[1], tostring(isEmpty), tostring(black)))
        T.eq(isEmpty, empty, what .. " as " .. form[1] .. " (black pixels: " .. tostring(black) .. ")")
        T.eq(I.rows(img), I.rows(form[2]), what .. " as " .. form[1] .. ": the image is not changed")
      end
    end
  end
end

T.finish()
