-- Helpers shared by the binding test scripts. Each script is started as
--   lumbo --renderer null --script <script> <work directory> <lumbo>
-- and ends with T.finish(), which prints PASS or raises.
local T = {}

T.work = assert(arg[1], "usage: <script> <work directory> <lumbo executable>")
T.lumbo = arg[2]
T.here = arg[0]:match("^(.*)/[^/]*$")
T.failures = 0

function T.fail(what)
  T.failures = T.failures + 1
  print("FAIL: " .. what)
end

function T.check(condition, what)
  if not condition then T.fail(what) end
  return condition
end

-- Byte strings are reported by their first difference, not printed.
local function describe(got, want)
  if type(got) == "string" and type(want) == "string" and (#got > 40 or got:find("[^\32-\126]")) then
    local at = 1
    while at <= #got and got:byte(at) == want:byte(at) do at = at + 1 end
    return string.format("strings differ at byte %d (lengths %d and %d)", at, #got, #want)
  end
  return "got " .. tostring(got) .. ", want " .. tostring(want)
end

function T.eq(got, want, what)
  if got ~= want then T.fail(what .. ": " .. describe(got, want)) end
end

function T.near(got, want, eps, what)
  if type(got) ~= "number" or math.abs(got - want) > eps then
    T.fail(what .. ": got " .. tostring(got) .. ", want " .. tostring(want))
  end
end

-- Calls f expecting a script error whose message contains `text`.
function T.raises(f, text, what)
  local ok, message = pcall(f)
  if ok then
    T.fail(what .. ": no error")
  elseif not string.find(tostring(message), text, 1, true) then
    T.fail(what .. ": error '" .. tostring(message) .. "' lacks '" .. text .. "'")
  end
end

function T.path(name) return T.work .. "/" .. name end

function T.quote(s) return "'" .. s:gsub("'", "'\\''") .. "'" end

-- Runs a shell command; true when it exits with status 0.
function T.sh(command)
  local status = os.execute(command)
  return status == 0 or status == true
end

function T.capture(command)
  local pipe = assert(io.popen(command))
  local output = pipe:read("*a")
  pipe:close()
  return output
end

function T.readFile(name)
  local f = io.open(name, "rb")
  if not f then return nil end
  local data = f:read("*a")
  f:close()
  return data
end

function T.writeFile(name, data)
  local f = assert(io.open(name, "wb"))
  f:write(data)
  f:close()
end

-- ImageMagick's count of differing pixels between two files ("" on error).
function T.differingPixels(a, b)
  return T.capture("/usr/bin/compare -metric AE " .. T.quote(a) .. " " .. T.quote(b) ..
                   " null: 2>&1"):match("^%s*(%S+)")
end

-- Bytes of n pseudo-random values (a fixed linear congruential sequence).
function T.randomBytes(n, seed)
  local state, out = seed or 12345, {}
  for i = 1, n do
    state = (state * 1103515245 + 12345) % 2147483648
    out[i] = string.char(math.floor(state / 65536) % 256)
  end
  return table.concat(out)
end

-- Runs the Python references of oracles.py with the given arguments
-- (quoted here); true on success.
function T.oracle(...)
  local words = {}
  for i, word in ipairs({...}) do words[i] = T.quote(tostring(word)) end
  return T.sh("/usr/bin/python3 " .. T.quote(T.here .. "/oracles.py") .. " " ..
              table.concat(words, " "))
end

-- The eight pixel types as {name, samples per pixel, bits per sample}, and
-- the image options of the PDF writer.
T.pixelTypes = {
  {"gray1", 1, 1}, {"gray2", 1, 2}, {"gray4", 1, 4}, {"gray8", 1, 8}, {"gray16", 1, 16},
  {"rgb8", 3, 8}, {"rgb16", 3, 16}, {"rgba8", 4, 8},
}
T.pdfOptions = {"", "none", "flate", "hex", "jpeg", "ccitt"}

-- The /Filter each option gives an image: DCT only for 8 bits, CCITT only
-- for 1 bit, otherwise the depth's default.
function T.expectedPDFFilter(bps, option)
  local default = bps == 1 and "/CCITTFaxDecode" or bps == 8 and "/DCTDecode" or "/FlateDecode"
  if option == "none" then return "/ASCII85Decode" end
  if option == "hex" then return "/ASCIIHexDecode" end
  if option == "flate" then return "/FlateDecode" end
  if option == "jpeg" then return bps == 8 and "/DCTDecode" or default end
  return default
end

-- qpdf --check finds neither errors nor warnings.
function T.qpdfClean(file, what)
  local output = T.capture("qpdf --check " .. T.quote(file) .. " 2>&1")
  return T.check(output:find("No syntax or stream encoding errors", 1, true) and
                 not output:find("WARNING", 1, true), what .. ": qpdf --check: " .. output)
end

-- Runs each case {name, code, want} in a process of its own, the script
-- prelude .. code, under a time limit (a hang fails it) with its peak memory
-- measured (a runaway fails it; the sanitizer build reports any overflow,
-- which fails it too). A case ends in its documented way: raising a script
-- error whose text holds `want` when raises(want) is true, else returning
-- normally with each line of `want` in its output (diagnostics may come
-- between them). Each case prints its peak and time.
function T.runIsolated(prelude, cases, raises)
  local script = T.path("case.lua")
  local time = "/usr/bin/time"
  T.check(T.sh("test -x " .. time), "GNU time at " .. time)
  for _, case in ipairs(cases) do
    local name, code, want = case[1], case[2], case[3]
    T.writeFile(script, prelude .. code .. "\nprint('end of case')\n")
    -- The limit only catches a hang: every case takes well under a second.
    local output = T.capture("cd " .. T.quote(T.work) .. " && timeout 60 " .. time ..
                             " -f 'peak %M KiB, %e s' " .. T.quote(T.lumbo) ..
                             " --renderer null --script " .. T.quote(script) .. " 2>&1; echo status $?")
    local status = tonumber(output:match("status (%d+)%s*$"))
    local peak = tonumber(output:match("peak (%d+) KiB"))
    print(name .. ": " .. tostring(output:match("peak [^\n]*")))
    local sanitizer = output:find("Sanitizer", 1, true) or output:find("runtime error:", 1, true)
    local wanted = true
    for line in want:gmatch("[^\n]+") do wanted = wanted and output:find(line, 1, true) end
    if raises(want) then
      T.check(output:find("there were errors executing", 1, true) and output:find(want, 1, true)
              and not output:find("end of case", 1, true) and not sanitizer,
              name .. ": raises '" .. want .. "': " .. output)
    else
      T.check(status == 0 and output:find("end of case", 1, true) and wanted
              and not output:find("there were errors", 1, true) and not sanitizer,
              name .. ": want '" .. want .. "': " .. output)
    end
    -- A runaway grows by hundreds of MiB a second; the sanitizer build's own
    -- shadow memory stays far below this.
    T.check(peak and peak < 1024 * 1024, name .. ": peak memory " .. tostring(peak) .. " KiB")
  end
end

function T.finish()
  if T.failures > 0 then error(T.failures .. " check(s) failed", 0) end
  print("PASS")
end

return T
