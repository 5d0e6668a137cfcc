-- Named relative to the working directory, which stays the user's:
-- opening by relative name finds this very file.
assert(io.open("where.lua"), "working directory is the start directory")
print("ok")
