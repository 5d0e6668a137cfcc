-- Binary trees: builds and walks many short-lived complete binary trees next
-- to one long-lived tree, so allocation and the collector dominate.
-- Argument: the maximum depth (default 14).
local maxdepth = math.max(6, tonumber((...)) or 14)
local mindepth = 4

local function build(depth)
  if depth == 0 then return {} end
  depth = depth - 1
  return {build(depth), build(depth)}
end

local function count(tree)
  local left = tree[1]
  if not left then return 1 end
  return 1 + count(left) + count(tree[2])
end

print("stretch depth " .. (maxdepth + 1) .. " nodes " .. count(build(maxdepth + 1)))
local longlived = build(maxdepth)
for depth = mindepth, maxdepth, 2 do
  local trees = 2 ^ (maxdepth - depth + mindepth)
  local nodes = 0
  for _ = 1, trees do nodes = nodes + count(build(depth)) end
  print(trees .. " trees of depth " .. depth .. " nodes " .. nodes)
end
print("long-lived depth " .. maxdepth .. " nodes " .. count(longlived))
