-- Sizes and positions beyond what X carries end in a message, not in an X
-- error that ends the process.
print("too large", Lumbo.Vectorial.new(function() end, 0, 0, 40000, 10, false) == nil)
local window = Lumbo.Vectorial.new(function() end, 0, 0, 10, 10, false)
window:resizeWindow(100000, 5)
window:move(100000, -100000)
window:resizeMinMax(1, 1, 100000, 100000)
window:setHidden(false)
window:update(-5, -5, 100, 100)
window:delete()
print("alive")
