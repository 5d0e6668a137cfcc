-- Lumbo.stat, Lumbo.dir and Lumbo.mkdir against stat(1) and ls -a.
-- arguments: directory, sorted "ls -a" names, "stat -c '%s %Y %Z %u %g'" of
-- tree/file and of tree/sub
local tree, listing, fileStat, dirStat = arg[1], arg[2], arg[3], arg[4]

local names = {}
for name in Lumbo.dir(tree) do names[#names + 1] = name end
table.sort(names)
local got = table.concat(names, " ") .. " "
assert(got == listing, "dir gives '" .. got .. "', ls -a gives '" .. listing .. "'")

local function statLine(s)
  return string.format("%d %d %d %d %d", s.size, s.mtime, s.ctime, s.uid, s.gid)
end
local f = Lumbo.stat(tree .. "/file")
assert(f, "stat of a file")
assert(f.isdir == nil, "a file has no isdir field at all")
assert(statLine(f) == fileStat, statLine(f) .. " vs " .. fileStat)
local d = Lumbo.stat(tree .. "/sub")
assert(d.isdir == true)
assert(statLine(d) == dirStat, statLine(d) .. " vs " .. dirStat)
assert(select("#", Lumbo.stat(tree .. "/missing")) == 0, "missing path: no result")
local inCoroutine = coroutine.wrap(function() return Lumbo.stat(tree .. "/sub") end)()
assert(type(inCoroutine) == "table" and inCoroutine.isdir, "stat called from a coroutine")

assert(Lumbo.mkdir(tree .. "/made") == true)
assert(Lumbo.mkdir(tree .. "/made") == false, "existing directory")
assert(Lumbo.mkdir(tree .. "/made700", tonumber("700", 8)) == true)
assert(Lumbo.mkdir(tree .. "/made-nil-mode", nil) == true, "nil mode means the default")
assert(Lumbo.mkdir(tree .. "/missing/deeper") == false)
-- The system's reason comes second.
assert(select(2, Lumbo.mkdir(tree .. "/missing/deeper")) == "No such file or directory")
assert(select(2, Lumbo.mkdir(tree .. "/made")) == "File exists")
assert(select("#", Lumbo.mkdir(tree .. "/made-again")) == 1, "success gives one result")
print("ok")
