-- String library against stock behaviour: find/match/gmatch/gsub/format,
-- malformed patterns and argument errors.
dofile("show.lua")

local s = string

-- find: plain and pattern searches, init clamping, anchors, captures.
local findCases = {
  {"hello world", "o"}, {"hello world", "o", 6}, {"hello world", "o", -3},
  {"hello world", "xyz"}, {"hello", ""}, {"hello", "", 10}, {"hello", "", 6},
  {"hello", "", -10}, {"a.b", ".", 1, true}, {"a.b", "."}, {"a.b", "%."},
  {"a+b", "+", 1, true}, {"abc", "^b"}, {"abc", "^a"}, {"abc", "c$"},
  {"abc", "b$"}, {"a$c", "$c"}, {"a^c", "a^"}, {"hello", "l+"}, {"hello", "l*"},
  {"hello", "l-o"}, {"hello", "x?h"}, {"hello", "(l)(l)"}, {"hello", "()ll()"},
  {"hello", "(h)(e)(l)(l)(o)"}, {"key = value", "(%w+)%s*=%s*(%w+)"},
  {"  trim  ", "^%s*(.-)%s*$"}, {"THE (quick) fox", "%((%a+)%)"},
  {"f(a(b)c)d", "%b()"}, {"[[x]]", "%b[]"}, {"THE (quick) fox", "%f[%a]%a+", 5},
  {"hello", "%f[%l]"}, {"hello", "%f[%z]"}, {"a\0b", "%z"}, {"a\0b", "\0", 1, true},
  {"a\0b", "[%z]"}, {"abc123", "%d+"}, {"abc123", "%D+"}, {"abc", "[a-b]+"},
  {"abc", "[^a]+"}, {"a-b", "[a-]+"}, {"a]b", "[]]"}, {"a]b", "[^]]+"},
  {"x%y", "%%"}, {"hello", "(h)%1"}, {"hello", "(l)%1"}, {"abab", "(ab)%1"},
  {"hello", "[%a]+", 2}, {"tab\there", "%c"}, {"UPPER lower", "%u+"},
  {"UPPER lower", "%l+"}, {"p.u,n;c", "%p+"}, {"hex 0xFF", "%x+", 5},
  {"alnum_1", "%w+"}, {"a\nb", "%s"}, {"aaa", "a-", 2}, {"aaa", "a-$"},
  {"", ""}, {"", "a"}, {"", "^$"}, {"abc", "[b-]"}, {"a.b", "[.]"},
  {"1.5e10", "^[+-]?%d+%.?%d*[eE]?%d*$"}, {"hello", "h.-l"}, {"hello", "h.*l"},
  {12345, 3}, {"x", "x", 1.9}, {"abc", "b", 0},
}
for i, c in ipairs(findCases) do
  show("find" .. i, s.find, c[1], c[2], c[3], c[4])
end

-- match
local matchCases = {
  {"hello world", "%w+"}, {"hello world", "(%w+) (%w+)"}, {"2024-01-15", "(%d+)-(%d+)-(%d+)"},
  {"hello", "()"}, {"hello", "()", 3}, {"hello", "l()"}, {"abc", "((a)(b))"},
  {"abc", "x"}, {"  x", "^%s*(.*)"}, {"name=val", "^(%w+)=(%w*)$"},
  {"name=", "^(%w+)=(%w*)$"}, {"a,b,,c", "([^,]*),([^,]*)"}, {"hello", ".", -1},
  {"hello", "(h)(.-)(o)"}, {"[tag]", "^%[(.*)%]$"}, {"aaab", "a+b"}, {"aaab", "a-b"},
  {"x = 10", "(%a)%s*=%s*(%d+)"}, {"abc", "^(a?)(b?)(c?)$"}, {"ac", "^(a?)(b?)(c?)$"},
}
for i, c in ipairs(matchCases) do
  show("match" .. i, s.match, c[1], c[2], c[3])
end

-- gmatch: collect everything the iterator yields.
local function collect(str, pat)
  local out = {}
  for a, b in s.gmatch(str, pat) do
    out[#out + 1] = b ~= nil and (a .. "|" .. tostring(b)) or tostring(a)
  end
  return table.concat(out, " ")
end
local gmatchCases = {
  {"one two three", "%a+"}, {"k1=v1, k2=v2", "(%w+)=(%w+)"}, {"abc", ""},
  {"abc", "()"}, {"a,b,,c", "([^,]*)"}, {"^a^a", "^a"}, {"hello", "l*"},
  {"1 22 333", "%d+"}, {"", "x*"}, {"aXbXc", "[^X]+"},
}
for i, c in ipairs(gmatchCases) do show("gmatch" .. i, collect, c[1], c[2]) end
print("gfind is gmatch", s.gfind == s.gmatch)

-- gsub with strings, captures, tables, functions and limits.
local gsubCases = {
  {"hello world", "o", "0"}, {"hello world", "o", "0", 1}, {"hello world", "o", 0, 1},
  {"abc", "", "-"}, {"hello", "l", "%0%0"}, {"hello world", "(%w+)", "<%1>"},
  {"hello world", "(%w+) (%w+)", "%2 %1"}, {"abc", "%w", "%%"}, {"abc", "b", "%"},
  {"abc", "^a", "X"}, {"aaa", "^a", "X"}, {"abc", "$", "!"}, {"abc", ".", {a = 1, b = true}},
  {"$name is $age", "%$(%w+)", {name = "Bob", age = 42}},
  {"abc", "%w", function(c) return c:upper() .. "." end},
  {"abc", "%w", function(c) if c == "b" then return false end return "_" end},
  {"abc", "(%w)()", function(c, p) return c .. p end},
  {"hello", "", "x", 2}, {"hello", "l+", ""}, {"a b c", " ", "", -1},
  {"abc", "x*", "-"}, {"hello world", "%s+", "_"}, {"   x   ", "^%s+", ""},
  {"one two", "(%w+)", "%1 %1", 1}, {"abc", ".", "%1"},
  {"x", "x", "a%2b"}, {"abc", "(b)", "[%0|%1]"}, {123, 2, 9},
}
for i, c in ipairs(gsubCases) do
  show("gsub" .. i, s.gsub, c[1], c[2], c[3], c[4])
end
show("gsub-badrepl", s.gsub, "abc", "b", {b = {}})
show("gsub-badtype", s.gsub, "abc", "b", true)
show("gsub-fnerr", s.gsub, "abc", "b", function() return {} end)

-- Malformed patterns and capture errors.
local badPatterns = {
  "%", "[a", "[", "[^", "(()", "%b", "%ba", "%f", "%fa", "(%1)", "%1", ")",
  "(a", "a)", "%2", "[%", "((((((((((((((((((((((((((((((((((a))))))))))))))))))))))))))))))))))",
}
for i, p in ipairs(badPatterns) do
  show("badpat-find" .. i, s.find, "abc(a)", p)
  show("badpat-gsub" .. i, s.gsub, "abc(a)", p, "x")
end
show("33 captures", s.match, string.rep("a", 40), string.rep("(a)", 33))
show("32 captures", function() return select("#", s.match(string.rep("a", 40), string.rep("(a)", 32))) end)

-- sub/byte/char/rep/reverse/lower/upper/len
show("sub1", s.sub, "hello", 2, -2) show("sub2", s.sub, "hello", 0)
show("sub3", s.sub, "hello", 10) show("sub4", s.sub, "hello", -3)
show("sub5", s.sub, "hello", 2, 100) show("sub6", s.sub, "hello", -100, 2)
show("sub7", s.sub, "hello", 3, 2) show("sub8", s.sub, "hello")
show("byte1", s.byte, "ABC") show("byte2", s.byte, "ABC", 2) show("byte3", s.byte, "ABC", 1, -1)
show("byte4", s.byte, "ABC", 10) show("byte5", s.byte, "", 1) show("byte6", s.byte, "ABC", -1)
show("char1", s.char, 72, 105) show("char2", s.char) show("char3", s.char, 256)
show("char4", s.char, -1) show("char5", s.char, "65") show("char6", s.char, 0, 255)
show("rep1", s.rep, "ab", 3) show("rep2", s.rep, "ab", 0) show("rep3", s.rep, "ab", -1)
show("rep4", s.rep, "", 5)
show("reverse", s.reverse, "abc\0d") show("lower", s.lower, "HeLLo 1!")
show("upper", s.upper, "HeLLo 1!") show("len", s.len, "a\0b")
show("method", function() return ("abc"):upper(), ("x"):rep(3), #("abc"):sub(2) end)
show("len-err", s.len) show("sub-err", s.sub, "x", "y") show("rep-err", s.rep, "x")

-- format
local formatCases = {
  {"%5.2f", math.pi}, {"%q", "a\nb"}, {"%q", "quote\" back\\ cr\r nul\0 end"},
  {"%x", -1}, {"%X", 255}, {"%o", 8}, {"%d", 3.9}, {"%d", -3.9}, {"%i", 42},
  {"%5d|%-5d|%05d", 42, 42, 42}, {"%+d % d", 5, 5}, {"%c%c%c", 76, 117, 97},
  {"%e", 12345.678}, {"%E", 0.00012}, {"%g", 1e20}, {"%G", 1e-20}, {"%g", 0.1},
  {"%.3s", "abcdef"}, {"%10s|", "abc"}, {"%-10s|", "abc"}, {"%s", 12},
  {"%s %s", "a", "b"}, {"%%"}, {"100%%"}, {"%5.1s|", "xyz"}, {"%#x", 255},
  {"%#o", 8}, {"%.0f", 0.5}, {"%.0f", 1.5}, {"%.14g", 2^53}, {"%.20f", 0.1},
  {"%u", 3000000000}, {"%x", 2^32}, {"%d", -0.0}, {"%5.1f", -0.04},
  {"%99.99f", 1}, {"%s", string.rep("x", 150)}, {"%5s", string.rep("y", 120)},
  {"%.200s", "x"}, {"%123d", 1}, {"%-+ #0d", 1}, {"%-+ #00d", 1}, {"%y", 1},
  {"%d"}, {"%s"}, {"%d", "x"}, {"%d", "12"}, {"%s", nil}, {"%s", {}},
  {"%", 1}, {"abc%"}, {"%x", 2^63 + 2048}, {"%d", 2^53}, {"%d", -2^53},
  {"%s", "a\0b"}, {"%q", 1/3},
}
for i, c in ipairs(formatCases) do
  show("format" .. i, s.format, c[1], c[2], c[3], c[4])
end

-- Deep but legal patterns (each optional item backs off in its own frame).
local deep = string.rep("a?", 500) .. "b"
show("deep-optional", s.find, string.rep("a", 500) .. "b", deep)
show("many-items", s.find, string.rep("ab", 2000), string.rep("%a", 3000))

-- dump: a native function cannot be dumped; a script function round-trips.
show("dump-native", s.dump, print)
show("dump-nonfunction", s.dump, 1)
local f = loadstring(s.dump(function(a, b) return a * b + 1 end))
show("dump-roundtrip", f, 6, 7)
show("find-noarg", s.find, "x")
show("gsub-noarg", s.gsub, "x", "y")
