-- A first start script: what the host tells a script about its system.
local system, release = Lumbo.uname()
print(string.format("Lumbo runs on %s %s", system or "?", release or "?"))
print("working directory entries: " .. (function()
  Lumbo.finit()
  local n = 0
  for _ in Lumbo.dir(".") do n = n + 1 end
  return n
end)())
Lumbo.run()  -- the headless renderer's loop returns at once
print("done")
