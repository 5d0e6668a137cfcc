-- A timer and a readable pipe (standard input) in the same loop pass.
local ticks = 0
Lumbo.addTimer(function()
  ticks = ticks + 1
  print("timer", ticks)
  if ticks == 2 then
    Lumbo.exit(3)
  end
  return true
end, 0.05)
Lumbo.addCallback(0, function(fd)
  print("callback", fd, io.read("*l"))
  Lumbo.removeCallback(fd)
end)
-- Let the timer become due while the pipe fills.
local start = Lumbo.gettime()
while Lumbo.gettime() - start < 0.3 do
end
Lumbo.run()
print("after run")
