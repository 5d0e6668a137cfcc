-- find/match/gmatch/gsub over a large text.
local words = {}
for i = 1, 200000 do words[i] = "word" .. (i % 97) end
local text = table.concat(words, " ")
local count = 0
for w in text:gmatch("%a+(%d+)") do count = count + #w end
local replaced, n = text:gsub("(%a+)(%d)", "%2%1")
local upper = text:gsub("%w+", string.upper)
local pos, hits = 1, 0
while true do
  local s, e = text:find("word5", pos, true)
  if not s then break end
  hits, pos = hits + 1, e + 1
end
print(count, n, #replaced, #upper, hits, text:match("word(%d+)$"))
