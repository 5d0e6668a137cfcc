-- Runs another script the way a stand-alone interpreter would: from the start
-- directory, under its relative name, with its own arguments.
--   lumbo --script /abs/run-relative.lua <script> [args...]
Lumbo.finit()
local name = arg[1]
local scriptArgs = {}
for i = 1, #arg do scriptArgs[i - 1] = arg[i] end
arg = scriptArgs
local chunk = assert(loadfile(name))
-- A tail call, so that the script is not seen as called from here.
return chunk(unpack(arg, 1, #arg))
