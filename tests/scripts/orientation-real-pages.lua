-- The orientation autoRotate finds on real pages (pieces of public scans in
-- real-pages/, README there), each turned by every quarter turn: the turn
-- that stands it upright on Latin print of every kind (Fraktur, a
-- 15th-century print, a table, a form, a title page, two columns, a book
-- page, receipts, one on a flecked stone table, a typescript whose letters
-- touch, a table of figures and a typescript whose letters keep to neither
-- edge of their lines, both told
-- by their letters' shapes alone, a table whose dotted leaders chain into
-- rows of specks) and on Greek and Cyrillic (a page whose table of dashes
-- reads as stops hanging from its lines is told by its letters' shapes), 0
-- on scripts it does not read and on handwriting, and on a title page lying
-- on its side whose few lines do not tell, a grid of figures whose columns
-- chain as well as its rows, a Kabardian page whose descenders read as
-- Latin's ascenders upside down, or a table of figures built the other way
-- round from letters, never a wrong turn.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local Image, Codec = Lumbo.Image, Lumbo.Codec
local pages = T.here .. "/real-pages/"

local cases = {
  -- file, what is expected at every turn: "upright" (the turn back),
  -- "none" (0), "never wrong" (the turn back or 0), "sides" (the turn
  -- back on either side, never wrong upside down)
  {"fraktur.png", "upright"},
  {"blackletter.jpg", "upright"},
  {"table.png", "upright"},
  {"form.png", "upright"},
  {"cover.png", "upright"},
  {"columns.jpg", "upright"},
  {"brothers.jpg", "upright"},
  {"greek.png", "upright"},
  {"cyrillic.png", "upright"},
  {"cyrillic-article.png", "upright"},
  {"cyrillic-few-marks.png", "upright"},
  {"cyrillic-textbook.png", "upright"},
  {"cyrillic-contract.png", "upright"},
  {"cyrillic-diagram.png", "upright"},
  {"cyrillic-book.png", "upright"},
  {"kabardian-book.png", "upright"},
  {"kabardian-grammar.jpg", "upright"},
  {"light-book.png", "upright"},
  {"receipt.jpg", "upright"},
  {"typescript-touching.png", "upright"},
  {"receipt-slab.jpg", "upright"},
  {"octal-table.png", "sides"},
  {"hebrew.jpg", "none"},
  {"hebrew-page.jpg", "none"},
  {"hebrew-news.png", "none"},
  {"hebrew-bold.png", "none"},
  {"devanagari.png", "none"},
  {"handwriting.jpg", "none"},
  {"will.jpg", "none"},
  {"pancrazi.jpg", "never wrong"},
  {"tickets.png", "never wrong"},
  {"cyrillic-table.png", "upright"},
  {"kabardian.jpg", "never wrong"},
  {"cyrillic-typescript.tif", "upright"},
  {"figures-table.jpg", "upright"},
  {"oldstyle-figures.jpg", "never wrong"},
  {"barometer-table.jpg", "never wrong"},
  {"leaders-table.jpg", "upright"},
}
-- autoRotate's answer on the page in `file` turned by `turn`.
local function answerAt(file, turn)
  local page = Image.new()
  T.eq(Codec.readImage(file, page, "", 0), 1, "read " .. file)
  if turn ~= 0 then page:rotate(turn) end
  local answer = page:autoRotate()
  page:delete()
  return answer
end

-- `lines` `n` times over, a blank line between the copies.
local function timesOver(lines, n)
  local all = {}
  for copy = 1, n do
    if copy > 1 then all[#all + 1] = "" end
    for _, line in ipairs(lines) do all[#all + 1] = line end
  end
  return all
end

-- A page of `lines` set by ImageMagick in `font` at 300 dpi, `size` pixels
-- to the em (44 unless given) and half as much again apart, with more
-- ImageMagick `operators` applied, written to `file`.
local function setPage(file, lines, font, operators, size)
  size = size or 44
  local pitch = math.floor(size * 3 / 2)
  local height = math.max(1400, 184 + pitch * (#lines + 2))
  local command = {"/usr/bin/convert -size 2480x" .. height .. " xc:white -font " .. font ..
                   " -pointsize " .. size .. " -fill black"}
  for i, line in ipairs(lines) do
    if line ~= "" then
      command[#command + 1] = string.format("-annotate +200+%d %s", 184 + pitch * i, T.quote(line))
    end
  end
  command[#command + 1] = operators
  command[#command + 1] = "-colorspace gray -density 300 -units PixelsPerInch " .. T.quote(file)
  return T.sh(table.concat(command, " "))
end

-- Checks autoRotate's answer on `file` at every quarter turn against
-- `expected`, as in `cases`; `what` names the page in the messages.
local function expectAtEveryTurn(file, what, expected)
  for _, turn in ipairs({0, 90, 180, 270}) do
    local answer = answerAt(file, turn)
    local back = (360 - turn) % 360
    local message = what .. " turned " .. turn .. ": autoRotate " .. tostring(answer)
    if expected == "upright" or (expected == "sides" and turn % 180 == 90) then
      T.eq(answer, back, message)
    elseif expected == "none" then
      T.eq(answer, 0, message)
    else
      T.check(answer == back or answer == 0, message .. ", never a wrong turn")
    end
  end
end

for _, c in ipairs(cases) do
  expectAtEveryTurn(pages .. c[1], c[1], c[2])
end

-- A receipt photographed on a dark, flecked stone table, stored lying on
-- its side, stood upright: its working copy was taken for a negative, its
-- flecks standing out light in more places than its print stands out dark,
-- and no turn was told.
local receipt = T.path("receipt-on-table-upright.png")
T.check(T.sh("/usr/bin/convert " .. T.quote(pages .. "receipt-on-table.jpg") .. " -rotate 90 " ..
             T.quote(receipt)), "stand the receipt on the table upright")
expectAtEveryTurn(receipt, "receipt-on-table.jpg stood upright", "upright")

-- Russian print: its letters reach below the line more often than above
-- it and its lines' tops align better than their bottoms, as Latin's do
-- upside down.
local russian = {
  "При разработке клавиатуры сканера была поставлена задача создать простой узел,",
  "который не требует настройки и работает с любыми листами бумаги. Каждая страница",
  "проходит через устройство один раз, после чего программа выравнивает её,",
  "определяет поворот и сохраняет результат в файл. Оператор видит на экране номер",
  "страницы, размер изображения и угол наклона строк.",
  "",
  "Если лист положен вверх ногами, программа должна повернуть его, но только тогда,",
  "когда признаки ясны: страница с несколькими строками или с одной картинкой",
  "остаётся как есть. Русский текст отличается от латинского тем, что у строчных",
  "букв мало выносных элементов вверх, зато много вниз: р, у, д, ф, ц и щ. Поэтому",
  "верхний край строки выглядит ровнее нижнего.",
  "",
  "Для проверки мы берём настоящие страницы журналов, книг и документов,",
  "напечатанные разными шрифтами, поворачиваем каждую на четверть, половину и три",
  "четверти оборота и сравниваем ответ с правильным. Ошибка здесь дороже молчания:",
  "перевёрнутая страница в архиве хуже, чем страница, оставленная без поворота.",
}
-- Mongolian in Cyrillic, from a book of legends: its stops and commas
-- stand on the baseline and its letters cover their flat tops, while its
-- lines read as Latin upside down.
local mongolian = {
  "Эрт дээр цагт гэнээ. Манж хятадын дарлал",
  "манай орныг нэрвэсэн хэцүү үед юм байх.",
  "Өргөн уудам нутгийн маань өнцөг булан бүрт",
  "олз хайсан гадаадын түрэмгийлэгчид ангамал",
  "хуурай говь цөлийг ч гатлан алт, мөнгө л олж",
  "байвал амь насаа өгөхөөс буцдаггүй байсан",
  "тэр цагт ар монголын говь нутагт алтаар бүт-",
  "сэн нэг уул байдаг тухай ам дамжсан цуу",
  "яриа нэгэн баян тангадын сонорт хүрч гэнээ.",
  "Ховдог шунахай тангад холын тэр их алтыг",
  "авах юмсан гэхээс хоол цай нь хоолой руугаа",
  "явахаа болж, хоногийн нойр нь хойт зүгт хул-",
  "жин, өдрийн бодол, шөнийн зүүдэнд амар заяа",
  "үзэхээ байжээ.",
}
-- Another Russian passage (texts/, which the benchmark's synthetic pages
-- set too).
local archive = {}
for line in io.lines(T.here .. "/texts/archive-ru.txt") do archive[#archive + 1] = line end

-- Cyrillic pages set by ImageMagick that must never be turned wrongly
-- (each was turned 180 upright and, on its side, the wrong way): name,
-- passage, face, ImageMagick operators, pixels to the em (44 unless given).
local neverWrong = {
  {"Russian", russian, "DejaVu-Serif", ""},
  {"Russian", russian, "DejaVu-Sans", ""},
  -- Thinned (blurred and cut light), the serif face's hairlines break: the
  -- ends of bars and the serifs that come loose lie within the columns of
  -- their letters and read as stops hanging from the lines.
  {"thinned Russian", russian, "DejaVu-Serif", "-blur 0x1.0 -threshold 45%", 36},
  -- Set small (6-point type), the serif face's stops are a pixel or two,
  -- and its commas, taller than stops, are the marks that side with
  -- upright print: counted as stops, they keep the lines, which read as
  -- Latin upside down, from turning the page over.
  {"small Russian", russian, "DejaVu-Serif", "", 24},
  {"Mongolian", mongolian, "DejaVu-Serif", ""},
  -- Twice over, in a Palatino-like face: its stops do not side with its
  -- lines, and only the stems of its letters, standing to the left,
  -- contradict them.
  {"Russian archive", timesOver(archive, 2), "P052-Roman", "", 36},
}
for i, page in ipairs(neverWrong) do
  local name, lines, font, operators, size = page[1], page[2], page[3], page[4], page[5]
  local what = name .. " in " .. font
  local file = T.path("never-wrong-" .. i .. ".png")
  T.check(setPage(file, lines, font, operators, size), what .. " page")
  expectAtEveryTurn(file, what, "never wrong")
end

-- The archive passage in a monospaced face: neither its lines nor its
-- letters' build tell which way up it stands, only its stops and commas
-- on the baseline, with stems no more to the right than to the left; it
-- is turned upright at every turn (it got no answer).
local monoFile = T.path("russian-mono.png")
T.check(setPage(monoFile, archive, "DejaVu-Sans-Mono", ""), "monospaced Russian page")
expectAtEveryTurn(monoFile, "monospaced Russian", "upright")

-- The same print in a broad face (the serif drawn half as wide again),
-- twice over: most of its letters lie wider than tall, as a broad
-- Cyrillic face's small letters, or a scan that joins them, do. Only how
-- its letters are built tells which way up it stands: it is turned
-- upright at every turn (it got no answer).
local broadFile = T.path("russian-broad.png")
T.check(setPage(broadFile, timesOver(russian, 2), "DejaVu-Serif", "-resize 150%x100%!"),
        "broad Russian page")
expectAtEveryTurn(broadFile, "broad Russian", "upright")

-- Letters whose strokes along the line are heavier than those across it
-- (the bars of Hebrew's square letters, Arabic script's joined baseline)
-- mostly belong to no script read as Latin (the real Hebrew pages above
-- are left alone), unless their lines read as Latin on every count, the
-- letters reaching above the band far more often than below it, as the
-- thermal print of receipts and typewriter faces with heavy bars do.
-- English print set by ImageMagick, once as it is and once with its bars
-- thickened and its stems thinned, is turned upright at every turn (the
-- second got no answer).
local english = {
  "When a sheet is fed upside down the program should turn it, but only when",
  "the signs are clear: a page with a few lines or with one picture stays as it",
  "lies. Latin letters reach above the line more often than below it, and the",
  "bottoms of a line align better than its tops, so the shapes of the lines",
  "tell which way up the page stands. Other scripts are drawn another way:",
  "their letters hang from a common top, or their strokes along the line are",
  "heavier than those across it, and the same shapes would mislead. For the",
  "test we take real pages of magazines, books and documents, printed in many",
  "faces, turn each by a quarter, a half and three quarters of a turn, and",
  "compare the answer with the right one. A wrong turn costs more than none.",
}
for _, stress in ipairs({"stems", "bars"}) do
  local file = T.path("english-" .. stress .. ".png")
  local operators = stress == "bars" and
                    "-morphology Erode Rectangle:1x5 -morphology Dilate Rectangle:3x1" or ""
  T.check(setPage(file, english, "DejaVu-Serif", operators), "English page with heavy " .. stress)
  expectAtEveryTurn(file, "English with heavy " .. stress, "upright")
end

-- Small type worn until its strokes break: the Russian and the English
-- print above set at 24 pixels to the em (6-point type at 300 dpi),
-- blurred by 1.5 pixels and cut at half. At the scale autoRotate reads,
-- their small letters are under 5 pixels high, and the pieces of their
-- broken strokes read as stops hanging from the lines: upright, both were
-- turned by half a turn, and on their side turned the wrong way. They get
-- no answer at any turn.
for _, page in ipairs({{"russian", russian}, {"english", english}}) do
  local file = T.path("small-worn-" .. page[1] .. ".png")
  T.check(setPage(file, page[2], "DejaVu-Sans", "-blur 0x1.5 -threshold 50%", 24),
          "small worn " .. page[1] .. " page")
  expectAtEveryTurn(file, "small worn " .. page[1], "none")
end

-- The English print in the broad face of the Russian page above, three
-- times over: its letters lie as well, but its lines, its letters on their
-- edges, those that reach out and its stops all lean strongly the same
-- way, which no joined hand measured did. It is turned upright at every
-- turn (it got no answer).
do
  local file = T.path("english-broad.png")
  T.check(setPage(file, timesOver(english, 3), "DejaVu-Serif", "-resize 150%x100%!"),
          "broad English page")
  expectAtEveryTurn(file, "broad English", "upright")
end

-- Georgian print (the opening articles of a declaration of rights, with
-- few stops), set by ImageMagick: its letters reach out above and below
-- the line by half, its lines hang from their tops, and its letters are
-- built as Latin's turned over. autoRotate does not read it: it gets no
-- answer at any turn (upright, it was turned 180, and on its side the
-- wrong way).
local georgian = {
  "ყველა ადამიანი იბადება თავისუფალი და თანასწორი თავისი ღირსებითა",
  "და უფლებებით მათ მინიჭებული აქვთ გონება და სინდისი და ერთმანეთის",
  "მიმართ უნდა იქცეოდნენ ძმობის სულისკვეთებით ყოველ ადამიანს უნდა.",
  "ჰქონდეს ყველა უფლება და ყველა თავისუფლება რომელიც გაცხადებულია",
  "ამ დეკლარაციაში განურჩევლად რასისა კანის ფერისა სქესისა ენისა",
  "რელიგიისა პოლიტიკური ან სხვა შეხედულებისა ეროვნული ან სოციალური",
  "წარმოშობისა ქონებრივი წოდებრივი თუ სხვა მდგომარეობისა ყოველ",
  "ადამიანს აქვს სიცოცხლის თავისუფლებისა და პირადი ხელშეუხებლობის",
  "უფლება არავინ არ უნდა იმყოფებოდეს მონობაში ან ყმობაში",
  "ყველა ადამიანი იბადება თავისუფალი და თანასწორი თავისი ღირსებითა.",
  "და უფლებებით მათ მინიჭებული აქვთ გონება და სინდისი და ერთმანეთის",
  "მიმართ უნდა იქცეოდნენ ძმობის სულისკვეთებით ყოველ ადამიანს უნდა",
  "ჰქონდეს ყველა უფლება და ყველა თავისუფლება რომელიც გაცხადებულია",
  "ამ დეკლარაციაში განურჩევლად რასისა კანის ფერისა სქესისა ენისა",
  "რელიგიისა პოლიტიკური ან სხვა შეხედულებისა ეროვნული ან სოციალური",
  "წარმოშობისა ქონებრივი წოდებრივი თუ სხვა მდგომარეობისა ყოველ",
  "ადამიანს აქვს სიცოცხლის თავისუფლებისა და პირადი ხელშეუხებლობის.",
  "უფლება არავინ არ უნდა იმყოფებოდეს მონობაში ან ყმობაში",
}
do
  local file = T.path("georgian.png")
  T.check(setPage(file, georgian, "DejaVu-Serif", ""), "Georgian page")
  expectAtEveryTurn(file, "Georgian", "none")
end

-- Hebrew print in a sans face (Genesis 1, unpointed), set by ImageMagick:
-- its strokes are even, so their stress does not tell it from Latin, and
-- its letters keep to both edges of their lines. Upside down it reads as
-- built as Latin is, its stems at the left; its top bars, then at the
-- bottom, are what sets it apart. autoRotate does not read it: it gets no
-- answer at any turn (upright, it was turned by half a turn). Set small
-- (24 pixels to the em, about 6-point type), its lines and build read as
-- Latin turned over, and only its letters' shapes, nearer Hebrew's own than
-- those of print, leave it as it lies (upright, it was turned by half a
-- turn and on its side the wrong way). ImageMagick sets the letters left
-- to right, so each line is given reversed.
local hebrew = {
  "בראשית ברא אלהים את השמים ואת הארץ והארץ היתה תהו ובהו",
  "וחשך על פני תהום ורוח אלהים מרחפת על פני המים ויאמר אלהים",
  "יהי אור ויהי אור וירא אלהים את האור כי טוב ויבדל אלהים בין",
  "האור ובין החשך ויקרא אלהים לאור יום ולחשך קרא לילה ויהי ערב",
  "ויהי בקר יום אחד ויאמר אלהים יהי רקיע בתוך המים ויהי מבדיל",
  "בין מים למים ויעש אלהים את הרקיע ויבדל בין המים אשר מתחת",
  "לרקיע ובין המים אשר מעל לרקיע ויהי כן ויקרא אלהים לרקיע שמים",
  "ויהי ערב ויהי בקר יום שני ויאמר אלהים יקוו המים מתחת השמים",
  "אל מקום אחד ותראה היבשה ויהי כן ויקרא אלהים ליבשה ארץ ולמקוה",
  "המים קרא ימים וירא אלהים כי טוב ויאמר אלהים תדשא הארץ דשא",
}
-- `line`'s UTF-8 characters in the opposite order.
local function reversed(line)
  local characters = {}
  for c in line:gmatch("[%z\1-\127\194-\244][\128-\191]*") do
    table.insert(characters, 1, c)
  end
  return table.concat(characters)
end
do
  local lines = {}
  for i, line in ipairs(timesOver(hebrew, 2)) do lines[i] = reversed(line) end
  for _, size in ipairs({44, 24}) do
    local file = T.path("hebrew-sans-" .. size .. ".png")
    T.check(setPage(file, lines, "DejaVu-Sans", "", size), "Hebrew page in a sans face")
    expectAtEveryTurn(file, "Hebrew in a sans face, " .. size .. " pixels to the em", "none")
  end
end

-- Pointed Hebrew (Genesis 1) in large type, set right to left by
-- rsvg-convert, which places each point on its letter, in a face whose
-- letters close no bowl: the three that close one in DejaVu Sans (samekh,
-- final mem, tet) are given as letters that do not, as faces that draw
-- them open show them. Its lines, points and stems read as Latin upside
-- down, and upright it was turned by half a turn, on its side the wrong
-- way (as the pointed pages of a designed Haggadah were); Latin, Greek and
-- Cyrillic print close a bowl in far more of their letters, so it gets no
-- answer at any turn.
do
  local words = {}
  for line in io.lines(T.here .. "/texts/genesis-he-pointed.txt") do
    line = line:gsub("ם", "ן"):gsub("ס", "ש"):gsub("ט", "ת")
    for word in line:gmatch("%S+") do words[#words + 1] = word end
  end
  local svg = {'<svg xmlns="http://www.w3.org/2000/svg" width="2480" height="1400">',
               '<rect width="100%" height="100%" fill="white"/>'}
  for i = 1, 14 do
    -- Nine words a line, the passage over again as often as it takes.
    local line = {}
    for k = 9 * i - 8, 9 * i do line[#line + 1] = words[(k - 1) % #words + 1] end
    line = table.concat(line, " ")
    svg[#svg + 1] = string.format('<text x="2280" y="%d" font-family="DejaVu Sans" ' ..
                                  'font-size="44" direction="rtl">%s</text>', 184 + 66 * i, line)
  end
  svg[#svg + 1] = "</svg>"
  local drawing, file = T.path("hebrew-pointed.svg"), T.path("hebrew-pointed.png")
  T.writeFile(drawing, table.concat(svg, "\n"))
  T.check(T.sh("/usr/bin/rsvg-convert " .. T.quote(drawing) .. " | /usr/bin/convert - " ..
               "-background white -flatten -colorspace gray -density 300 -units PixelsPerInch " ..
               T.quote(file)), "pointed Hebrew page")
  expectAtEveryTurn(file, "pointed Hebrew whose letters close no bowl", "none")
end

T.finish()
