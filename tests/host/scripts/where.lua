-- Loaded on the retry from the start directory, which is then the working
-- directory: opening by relative name finds this very file.
assert(io.open("where.lua"), "working directory is the start directory")
print("ok")
