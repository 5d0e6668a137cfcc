-- The output directory of the scan jobs (scan.lua, scan-sane.lua), made
-- ready before the first page: created when it does not exist (its parent
-- must), and refused when it cannot be created or written into.
--
--   local problem = dofile(here .. "/output-directory.lua")(directory)
--
-- gives nil when the directory is ready, else the reason (the system's
-- words, such as "No such file or directory").
return function(directory)
  local info = Lumbo.stat(directory)
  if not info then
    local made, reason = Lumbo.mkdir(directory)
    if not made then return reason or "cannot be created" end
  elseif not info.isdir then
    return "Not a directory"
  end
  -- Writable? A file of its own ("x": never one that is there already).
  local probe = directory .. "/.lumbo-write-test"
  local file, problem = io.open(probe, "wbx")
  if file then
    file:close()
    os.remove(probe)
    return nil
  end
  local reason = problem:match(": ([^:]*)$") or problem
  -- A file of that name is left from elsewhere: the directory is writable
  -- as far as this can tell.
  if reason == "File exists" then return nil end
  return reason
end
