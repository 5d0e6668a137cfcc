-- Native modules through package.cpath (module directory as argument):
-- the native searcher, the "-" mark and the all-in-one searcher.
local dir = ...
local failures = 0
local function check(label, cond, detail)
  if not cond then
    failures = failures + 1
    print("FAIL " .. label .. (detail and (": " .. tostring(detail)) or ""))
  end
end

package.cpath = dir .. "/?.so"
package.path = ""
local ok, m = pcall(require, "testmod")
check("require native", ok and type(m) == "table" and m.kind == "native", m)
if ok then check("native function", m.add(2, 3) == 5) end
check("registered global", testmod == m)
ok, m = pcall(require, "testmod.sub")
check("all-in-one", ok and m == "submodule of testmod", m)
ok, m = pcall(require, "testmod.missing")
check("all-in-one missing function", not ok and
      m:find("no module 'testmod.missing' in file '" .. dir .. "/testmod.so'", 1, true), m)
package.cpath = dir .. "/?.so;" .. dir .. "/v2-?.so"
local f, err, where = package.loadlib(dir .. "/testmod.so", "luaopen_testmod")
check("loadlib", type(f) == "function", err)
f, err, where = package.loadlib(dir .. "/testmod.so", "luaopen_nothing")
check("loadlib missing symbol", f == nil and where == "init", err)
ok, m = pcall(require, "nomod")
check("failure message lists cpath", not ok and m:find("no file '" .. dir .. "/nomod.so'", 1, true)
      and m:find("no file '" .. dir .. "/v2-nomod.so'", 1, true), m)
print(failures == 0 and "native: all checks passed" or failures .. " checks failed")
if failures > 0 then os.exit(1) end
