-- docs/scripting.md against what the executable registers: every function,
-- method and constant that a script can reach through the tables Lumbo,
-- Crypto, ArithmeticDecoder, SANE and TWAIN, through the built-in modules
-- (bit, lpeg, socket.core, ldebug) and through the class metatables in the
-- registry must be named in the document, and every name the document gives
-- for one of those tables or classes must exist. Every Lua example in the
-- document must run.
--
-- The document is found beside the sources, or at the path in the
-- environment variable SCRIPTING_DOC.
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")

local docPath = os.getenv("SCRIPTING_DOC") or T.here .. "/../../docs/scripting.md"
local doc = T.readFile(docPath)
if not doc then error("cannot read " .. docPath, 0) end

-- The built-in modules; "ldebug" publishes the global table Debug.
local modules = {
  bit = require("bit"),
  lpeg = require("lpeg"),
  socket = require("socket.core"),
}
require("ldebug")

-- Root tables and the prefix the document writes for them.
local roots = {
  {"Lumbo", Lumbo}, {"Crypto", Crypto}, {"ArithmeticDecoder", ArithmeticDecoder},
  {"SANE", SANE}, {"TWAIN", TWAIN}, {"Debug", Debug},
  {"bit", modules.bit}, {"lpeg", modules.lpeg}, {"socket", modules.socket},
}

local registered = {}  -- documented form -> true
local names = {}       -- in discovery order, for the report
local prefixes = {}    -- "Lumbo.Image", "Image", "tcp", ...: the document's qualifiers
local methodTables = {}  -- method tables already walked

local function add(name)
  if not registered[name] then
    registered[name] = true
    names[#names + 1] = name
  end
end

-- The methods of a class, written "<Class>:<method>" (metamethods, names
-- beginning with "__", are the collector's and the operators').
local function addMethods(class, methods)
  if methodTables[methods] then return end
  methodTables[methods] = true
  prefixes[class] = true
  for key, value in pairs(methods) do
    if type(key) == "string" and type(value) == "function" and key:sub(1, 2) ~= "__" then
      add(class .. ":" .. key)
    end
  end
end

-- Functions and constants of a table, written "<path>.<name>"; nested
-- tables are walked, class tables give their methods too.
local seen = {}
local function walk(path, t)
  if seen[t] then return end
  seen[t] = true
  prefixes[path] = true
  for key, value in pairs(t) do
    if type(key) == "string" and key:sub(1, 2) ~= "__" then
      local name = path .. "." .. key
      if type(value) == "table" then
        add(name)
        walk(name, value)
      elseif type(value) ~= "userdata" then
        add(name)
      end
    end
  end
  local methods = rawget(t, "__index")
  if type(methods) == "table" and methods ~= t then
    addMethods(path:match("([^.]+)$"), methods)
  end
end

for _, root in ipairs(roots) do
  T.check(type(root[2]) == "table", root[1] .. " is a table")
  if type(root[2]) == "table" then walk(root[1], root[2]) end
end

-- Any other global beyond the language's own is the executable's too.
local standard = {}
for name in ([[_G _VERSION arg assert collectgarbage coroutine debug dofile error gcinfo getfenv
    getmetatable io ipairs load loadfile loadstring math module newproxy next os package pairs
    pcall print rawequal rawget rawset require select setfenv setmetatable string table tonumber
    tostring type unpack xpcall]]):gmatch("%S+") do
  standard[name] = true
end
for name, value in pairs(_G) do
  if not standard[name] then
    if type(value) == "table" then
      walk(name, value)
    elseif type(value) == "function" then
      add(name)
    end
  end
end

-- Classes known only to the registry (the socket objects): "tcp{client}"
-- is documented as "tcp". The standard library's file objects belong to the
-- language's own manual.
for key, value in pairs(debug.getregistry()) do
  if type(key) == "string" and type(value) == "table" and key ~= "FILE*" then
    local methods = rawget(value, "__index")
    if type(methods) == "table" and not seen[methods] then
      addMethods(key:match("^[^{]+"), methods)
    end
  end
end

T.check(#names > 300, "found " .. #names .. " registered names")

-- The document names an entry as `name(...)` or `name`, or in a heading
-- as name(...).
local function documented(name)
  local plain = name:gsub("%p", "%%%0")
  return doc:find("`" .. plain .. "[(`]") ~= nil or doc:find("\n#+ [^\n]-" .. plain .. "%(") ~= nil
end

local missing = {}
for _, name in ipairs(names) do
  if not documented(name) then missing[#missing + 1] = name end
end
table.sort(missing)
for _, name in ipairs(missing) do T.fail("not in " .. docPath .. ": " .. name) end

-- Names the document gives for the tables and classes above must exist.
for qualifier, separator, member in doc:gmatch("`([%a_][%w_.]*)([.:])([%a_][%w_]*)[(`]") do
  local name = qualifier .. separator .. member
  if prefixes[qualifier] and not registered[name] and member:sub(1, 2) ~= "__" then
    T.fail("documented but not registered: " .. name)
  end
end

-- Links inside the document lead to its headings (anchors as Markdown
-- viewers make them: lower case, punctuation dropped, spaces as hyphens).
local anchors = {}
for heading in doc:gmatch("\n#+ ([^\n]+)") do
  anchors[heading:lower():gsub("[^%w%s-]", ""):gsub("%s", "-")] = true
end
for anchor in doc:gmatch("%]%(#([^)]+)%)") do
  T.check(anchors[anchor], "the link #" .. anchor .. " leads to a heading")
end

-- Every example compiles and runs. An example starts with a comment line
-- naming its script ("-- pages.lua: ..."); each name has a run below that
-- gives it input made by outside tools and judges its output with them.
local function run(script, arguments)
  local log = T.path(script .. ".log")
  -- tesseract, run by an example, takes every core unless told otherwise,
  -- which is slow beside other tests.
  local ok = T.sh("cd " .. T.quote(T.work) .. " && OMP_THREAD_LIMIT=1 " .. T.quote(T.lumbo) ..
                  " --renderer null --script " .. T.quote(T.path(script)) .. " " ..
                  arguments .. " >" .. T.quote(log) .. " 2>&1")
  local output = T.readFile(log) or ""
  T.check(ok and not output:find("there were errors", 1, true),
          script .. " runs: " .. output)
  return output
end

local function pdfPages(file)
  return tonumber(T.capture("pdfinfo " .. T.quote(T.path(file)) .. " 2>&1"):match("Pages:%s*(%d+)"))
end

local runs = {}

-- Two pages (PNG and JPEG) in, a Group 4 TIFF and a PDF with a text layer
-- out (tesseract makes the layer).
runs["pages.lua"] = function(script)
  T.check(T.sh("cd " .. T.quote(T.work) .. " && convert -size 900x500 xc:white -density 150" ..
               " -font DejaVu-Sans -pointsize 48 -annotate +60+150 'Searchable pages'" ..
               " -annotate +60+300 'written by Lumbo' page1.png" ..
               " && convert page1.png -quality 90 page2.jpg"), "pages.lua input")
  -- The example limits tesseract to one thread itself, as users run it.
  T.check((T.readFile(T.path(script)) or ""):find("OMP_THREAD_LIMIT=1 tesseract", 1, true),
          "pages.lua runs tesseract on one thread")
  local output = run(script, "book page1.png page2.jpg")
  T.check(output:find("page 2 of 2", 1, true), "pages.lua reports its progress: " .. output)
  local tiff = T.capture("tiffinfo " .. T.quote(T.path("book.tif")) .. " 2>&1")
  local _, pages = tiff:gsub("CCITT Group 4", "")
  T.eq(pages, 2, "pages.lua: Group 4 pages in book.tif")
  T.eq(pdfPages("book.pdf"), 2, "pages.lua: pages in book.pdf")
  T.qpdfClean(T.path("book.pdf"), "pages.lua")
  local text = T.capture("pdftotext " .. T.quote(T.path("book.pdf")) .. " - 2>&1")
  T.check(text:find("Searchable", 1, true), "pages.lua: the PDF's text layer: " .. text)
end

-- A transparent PNG, a JPEG and a bilevel TIFF of two pages into one PDF:
-- the JPEG's own data, Flate for the PNG, Group 4 for both TIFF pages.
runs["topdf.lua"] = function(script)
  T.check(T.sh("cd " .. T.quote(T.work) .. " && convert -size 64x48 xc:none -fill red" ..
               " -draw 'circle 32,24 32,8' shape.png && convert -size 80x60 plasma:fractal" ..
               " -seed 7 photo.jpg && convert -size 80x60 pattern:checkerboard" ..
               " -size 50x70 pattern:crosshatch -monochrome -compress group4 bilevel.tif"),
          "topdf.lua input")
  run(script, "all.pdf shape.png photo.jpg bilevel.tif")
  T.eq(pdfPages("all.pdf"), 4, "topdf.lua: pages, both of the TIFF's among them")
  T.check(T.capture("pdfinfo -f 4 -l 4 " .. T.quote(T.path("all.pdf"))):find("Page%s+4 size:%s*50 x 70 pts"),
          "topdf.lua: the TIFF's second page is the fourth")
  T.qpdfClean(T.path("all.pdf"), "topdf.lua")
  local list = T.capture("pdfimages -list " .. T.quote(T.path("all.pdf")) .. " 2>&1")
  local encodings = {}
  for page, encoding in list:gmatch("\n%s*(%d+)%s+%d+%s+image%s+%d+%s+%d+%s+%S+%s+%d+%s+%d+%s+(%S+)") do
    encodings[tonumber(page)] = encoding
  end
  T.eq(encodings[1], "image", "topdf.lua: the PNG page is stored losslessly")
  T.eq(encodings[2], "jpeg", "topdf.lua: the JPEG page keeps its JPEG data")
  T.eq(encodings[3], "ccitt", "topdf.lua: the bilevel page is Group 4")
  T.eq(encodings[4], "ccitt", "topdf.lua: and so is the TIFF's second page")
  local original = T.readFile(T.path("photo.jpg"))
  local pdf = T.readFile(T.path("all.pdf")) or ""
  T.check(original and pdf:find(original, 1, true), "topdf.lua: the JPEG's bytes are in the PDF")
end

-- A label drawn into an image and written as PNG.
runs["label.lua"] = function(script)
  run(script, "label.png Lumbo")
  local info = T.capture("identify -format '%w %h %[fx:mean]' " .. T.quote(T.path("label.png")) ..
                         " 2>&1")
  local w, h, mean = info:match("^(%d+) (%d+) ([%d.]+)")
  T.check(w == "400" and h == "120", "label.lua: a 400 x 120 PNG: " .. info)
  T.check(tonumber(mean) and tonumber(mean) < 0.6, "label.lua: mostly the label's blue: " .. info)
end

-- A script traced line by line through the debugger module.
runs["trace.lua"] = function(script)
  T.writeFile(T.path("traced.lua"),
              "local function square(x)\n  return x * x\nend\nlocal s = square(3)\n")
  local output = run(script, "traced.lua")
  T.check(output:find("traced.lua:2 square", 1, true), "trace.lua shows the line in square: " .. output)
  T.check(output:find("%d+ lines run"), "trace.lua counts the lines: " .. output)
end

local examples = 0
for code in doc:gmatch("\n```lua\n(.-)\n```") do
  examples = examples + 1
  local chunk, message = loadstring(code, "example " .. examples)
  local script = code:match("^%-%- ([%w_.-]+%.lua):")
  if T.check(chunk ~= nil, "example " .. examples .. " compiles: " .. tostring(message)) and
     T.check(script and runs[script], "example " .. examples .. " (" .. tostring(script) ..
             ") has a run in this test") then
    T.writeFile(T.path(script), code .. "\n")
    runs[script](script)
    runs[script] = nil
  end
end
T.check(examples > 0, "the document has Lua examples")
for script in pairs(runs) do T.fail("no example " .. script .. " in the document") end

T.finish()
