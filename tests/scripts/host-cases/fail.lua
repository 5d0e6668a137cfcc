local function deeper() error("failing on purpose") end
deeper()
