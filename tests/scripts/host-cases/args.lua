-- The arg table of "lumbo --renderer null --script <this> a 'b c'".
local function same(index, wanted)
  if arg[index] ~= wanted then
    error(string.format("arg[%d] is %s, wanted %s", index, tostring(arg[index]), tostring(wanted)))
  end
end
same(-2, "null")
same(-1, "--script")
assert(arg[0]:sub(-8) == "args.lua" and arg[0]:sub(1, 1) == "/", "arg[0] is the script path")
same(1, "a")
same(2, "b c")
same(3, nil)
assert(arg[-3] == nil)
print("ok")
