-- The command line of the scan jobs (scan.lua, scan-sane.lua), read
-- strictly before anything else is done: a switch (--flag) takes no value,
-- any other option takes one after "=" (--name=value; a value after a
-- blank is no value), and an option the job does not know is refused.
--
--   local rest = dofile(here .. "/options.lua")(arg, {
--     switches = {adf = function() ... end},
--     valued = {strips = {"N", function(value) ... end}},
--     argument = function(word) ... end,  -- optional
--   }, refuse)
--
-- A switch's function is called when it is given; a valued option's is
-- called with its value, `argument` with each word that is no option.
-- Both answer what is wrong with what they got, if anything. The first
-- problem, in the order of the command line, goes to refuse(problem),
-- which must not return. Without `argument`, the words that are no option
-- come back as a list, in their order.
return function(words, options, refuse)
  local rest = {}
  for _, a in ipairs(words) do
    local option, value = a:match("^%-%-([^=]*)=(.*)$")
    option = option or a:match("^%-%-(.*)$")
    if not option then
      local problem
      if options.argument then
        problem = options.argument(a)
      else
        rest[#rest + 1] = a
      end
      if problem then refuse(problem) end
    elseif options.switches[option] then
      if value then refuse("--" .. option .. " takes no value") end
      options.switches[option]()
    elseif not options.valued[option] then
      refuse("unknown option " .. a)
    elseif not value or value == "" then
      refuse("--" .. option .. " needs a value: --" .. option .. "=" .. options.valued[option][1])
    else
      local problem = options.valued[option][2](value)
      if problem then refuse(a .. ": " .. problem) end
    end
  end
  return rest
end
