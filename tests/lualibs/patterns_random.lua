-- Randomly built patterns (well-formed or not) on short subjects: find,
-- match, gsub and gmatch must agree with stock, errors included.
local seed = 12345
local function rnd(n)  -- deterministic in any conforming interpreter
  seed = (seed * 1103515245 + 12345) % 2147483648
  return seed % n
end
local atoms = {"a", "b", ".", "%a", "%d", "%s", "%w", "%A", "[ab]", "[^a]", "[a-c]",
               "[%d.]", "(", ")", "()", "%1", "%2", "%b()", "%bab", "%f[%a]",
               "%f[%z]", "^", "$", "*", "+", "-", "?", "%", "[", "]", "x", " ", "%%",
               "%z", "[]]", "[^]]", "%]", "%(", "\0"}
local subjects = {"", "a", "ab", "aab ba", "(a(b)c)", "x1 y22 z333", "a\0b", "  ",
                  "abcabc", "()()", "ba ab aa bb", "...%..."}
local function results(...) return select("#", ...), {...} end
local function run(f, ...)
  local n, r = results(pcall(f, ...))
  for i = 1, n do
    local v = r[i]
    r[i] = type(v) == "string" and string.format("%q", v) or tostring(v)
  end
  return table.concat(r, ",", 1, n)
end
for i = 1, 2500 do
  local parts = {}
  for j = 1, 1 + rnd(6) do parts[j] = atoms[1 + rnd(#atoms)] end
  local p = table.concat(parts)
  local s = subjects[1 + rnd(#subjects)]
  local init = rnd(8) - 2
  local out = {run(string.find, s, p, init), run(string.match, s, p),
               run(string.gsub, s, p, "<%0>", 3)}
  local ok, g = pcall(function()
    local acc = {}
    for a in string.gmatch(s, p) do
      acc[#acc + 1] = tostring(a)
      if #acc > 20 then break end
    end
    return table.concat(acc, "|")
  end)
  out[#out + 1] = tostring(ok) .. ":" .. string.format("%q", tostring(g))
  print(i, string.format("%q", p), table.concat(out, " ; "))
end
