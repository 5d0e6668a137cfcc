-- Prints what the window's function receives; closes on the close request.
local function say(...)
  print(...)
  io.stdout:flush()
end
local window
window = Lumbo.Vectorial.new(function(event)
  if event.pointer then
    local p = event.pointer
    if p.type == "move" then
      say("move", p.x, p.y)
    else
      say(p.type, p.button, p.x, p.y)
    end
  elseif event.key then
    if event.key.type == "press" then
      say("key", event.key.string, event.key.keycode)
    end
  elseif event.frame then
    say("frame", event.frame.w, event.frame.h)
  elseif event.shouldClose then
    say("shouldClose")
    window:delete()
    Lumbo.exit(4)
  end
end, 0, 0, 400, 300, false)
window:setTitle("lumbo-events")
window:setHidden(false)
say("size", window:width(), window:height())
Lumbo.run()
say("after run")
