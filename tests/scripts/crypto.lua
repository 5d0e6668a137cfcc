-- The table Crypto and the class ArithmeticDecoder from a script: results as
-- raw byte strings, the framing rules (whole blocks, first-block ECB, the
-- decoder's byte window), openssl as the oracle for a few random inputs, and
-- hostile arguments, which must give the argument error (never a crash).
local T = dofile(arg[0]:match("^(.*)/[^/]*$") .. "/testlib.lua")
local q = T.quote

local function hex(s)
  return (s:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end
local function unhex(h)
  return (h:gsub("..", function(b) return string.char(tonumber(b, 16)) end))
end

-- openssl over `data` (through a file); its raw output.
local function openssl(arguments, data)
  local file = T.path("openssl-in")
  T.writeFile(file, data)
  return T.capture("/usr/bin/openssl " .. arguments .. " < " .. q(file))
end
T.check(T.sh("test -x /usr/bin/openssl"), "openssl is installed")

-- --- Crypto ----------------------------------------------------------------

T.eq(Crypto.md5(""), unhex("d41d8cd98f00b204e9800998ecf8427e"), "md5 of nothing, 16 raw bytes")
local text = T.randomBytes(1000, 3)
T.eq(Crypto.md5(text), openssl("dgst -md5 -binary", text), "md5 against openssl")

local key16, key24, key32 = T.randomBytes(16, 4), T.randomBytes(24, 5), T.randomBytes(32, 6)
local iv = T.randomBytes(16, 7)
T.eq(Crypto.arc4(key16, Crypto.arc4(key16, text)), text, "arc4 twice gives the data back")
T.eq(#Crypto.arc4("k", ""), 0, "arc4 of nothing")

for _, key in ipairs({key16, key24, key32}) do
  local bits = tostring(#key * 8)
  local args = " -nopad -K " .. hex(key) .. " -iv " .. hex(iv)
  for _, length in ipairs({0, 16, 48}) do
    local data = text:sub(1, length)
    local sealed = Crypto.aes_encrypt_cbc(key, data, iv)
    T.eq(Crypto.aes_decrypt_cbc(key, sealed, iv), data, bits .. "-bit CBC round trip of " .. length)
    if length > 0 then
      T.eq(sealed, openssl("enc -aes-" .. bits .. "-cbc" .. args, data),
           bits .. "-bit CBC against openssl, " .. length .. " bytes")
    end
  end
  local block = text:sub(1, 16)
  T.eq(Crypto.aes_encrypt(key, block),
       openssl("enc -aes-" .. bits .. "-ecb -nopad -K " .. hex(key), block),
       bits .. "-bit block against openssl")
  T.eq(Crypto.aes_decrypt(key, Crypto.aes_encrypt(key, block)), block, bits .. "-bit block back")
end
T.eq(Crypto.aes_encrypt_cbc(key16, text:sub(1, 20), iv), string.rep("\0", 20),
     "CBC of 20 bytes gives 20 zero bytes")
T.eq(Crypto.aes_decrypt_cbc(key16, text:sub(1, 33), iv), string.rep("\0", 33),
     "CBC decryption of 33 bytes gives 33 zero bytes")
-- A longer block: its first 16 bytes are processed, the rest comes back as it was.
local long = text:sub(1, 21)
local sealed = Crypto.aes_encrypt(key16, long)
T.eq(sealed:sub(1, 16), Crypto.aes_encrypt(key16, long:sub(1, 16)), "first block of a long block")
T.eq(sealed:sub(17), long:sub(17), "tail of a long block")
T.eq(Crypto.aes_decrypt(key16, sealed), long, "long block back")

-- --- ArithmeticDecoder -------------------------------------------------------

-- The JBIG2 test sequence: its code and the 256 decisions it holds.
local code = unhex("84c73bfce1a1430402200000410dbb86f4317fff88ff37471adb6adfffac")
local decisions = unhex("00020051000000c00352872aaaaaaaaa82c02000fcd79ef6bf7fed904f46a3bf")
local function bitOf(s, i)
  local byte = s:byte(math.floor(i / 8) + 1)
  return math.floor(byte / 2 ^ (7 - i % 8)) % 2
end
local function decodeAll(decoder, contexts, index, count)
  local bits = {}
  for i = 0, count - 1 do bits[#bits + 1] = decoder:readBit(contexts, index) end
  return table.concat(bits)
end
local expected = {}
for i = 0, 255 do expected[#expected + 1] = bitOf(decisions, i) end
expected = table.concat(expected)

local contexts = ArithmeticDecoder.newContexts(8)
T.eq(#contexts, 8, "context count")
-- Context 5 of the buffer carries the state from one call to the next.
T.eq(decodeAll(ArithmeticDecoder.new(code, 1, #code + 1), contexts, 5, 256), expected,
     "test sequence decoded")
-- The byte window: start and count - 1 bytes.
local framed = "xy" .. code .. "tail"
T.eq(decodeAll(ArithmeticDecoder.new(framed, 3, #code + 1), ArithmeticDecoder.newContexts(1), 0,
               256), expected, "test sequence inside other bytes")
local cutLast = decodeAll(ArithmeticDecoder.new(code, 1, #code), ArithmeticDecoder.newContexts(1),
                          0, 300)
local withoutLast = decodeAll(ArithmeticDecoder.new(code:sub(1, -2), 1, 1000),
                              ArithmeticDecoder.newContexts(1), 0, 300)
T.eq(cutLast, withoutLast, "count #data leaves the last byte out")
-- Beyond the data: an empty decoder, which reads what a zero byte and then
-- ones give.
T.eq(decodeAll(ArithmeticDecoder.new(code, #code + 5, 10), ArithmeticDecoder.newContexts(1), 0, 50),
     decodeAll(ArithmeticDecoder.new("\0", 1, 2), ArithmeticDecoder.newContexts(1), 0, 50),
     "start beyond the data")

-- Integers 5, -3, out-of-band, 100000, 0, -4436 and 2^32 - 1 + 4436, coded
-- by the reference encoder of the native tests.
local integers = ArithmeticDecoder.new(unhex("50faf86a497646dde71cfe7fffac"), 1, 15)
local integerContexts = ArithmeticDecoder.newContexts(512)
T.eq(integers:decodeInteger(integerContexts), 5, "integer 5")
T.eq(integers:decodeInteger(integerContexts), -3, "integer -3")
T.eq(select("#", integers:decodeInteger(integerContexts)), 0, "out of band gives nothing")
T.eq(integers:decodeInteger(integerContexts), 100000, "integer 100000")
T.eq(integers:decodeInteger(integerContexts), 0, "integer 0")
T.eq(integers:decodeInteger(integerContexts), -4436, "integer -4436")
T.eq(integers:decodeInteger(integerContexts), 4294971731, "largest integer")

-- --- Hostile arguments -------------------------------------------------------

local decoder = ArithmeticDecoder.new(code, 1, #code + 1)
local refused = {
  {"md5 of a table", function() return Crypto.md5({}) end, "#1 from table to std::string"},
  {"md5 of nothing", function() return Crypto.md5() end, "#1 from no value"},
  {"arc4 without key", function() return Crypto.arc4(nil, "x") end, "#1 from nil"},
  {"arc4 empty key", function() return Crypto.arc4("", "x") end, "ARC4 key"},
  {"arc4 data", function() return Crypto.arc4("k", true) end, "#2 from boolean"},
  {"aes key 15", function() return Crypto.aes_encrypt(key16:sub(2), key16) end, "AES key"},
  {"aes key 17", function() return Crypto.aes_decrypt(key16 .. "x", key16) end, "AES key"},
  {"aes key 0", function() return Crypto.aes_encrypt_cbc("", key16, iv) end, "AES key"},
  {"aes key 33", function() return Crypto.aes_decrypt_cbc(key32 .. "x", key16, iv) end, "AES key"},
  {"aes block 15", function() return Crypto.aes_encrypt(key16, key16:sub(2)) end, "AES block"},
  {"aes block empty", function() return Crypto.aes_decrypt(key16, "") end, "AES block"},
  {"cbc iv 15", function() return Crypto.aes_encrypt_cbc(key16, key16, iv:sub(2)) end, "AES iv"},
  {"cbc iv 17", function() return Crypto.aes_decrypt_cbc(key16, key16, iv .. "x") end, "AES iv"},
  {"cbc iv missing", function() return Crypto.aes_decrypt_cbc(key16, key16) end, "#3 from no value"},
  {"new without data", function() return ArithmeticDecoder.new(nil, 1, 2) end, "#1 from nil"},
  {"new start 0", function() return ArithmeticDecoder.new(code, 0, 2) end, "position"},
  {"new start nan", function() return ArithmeticDecoder.new(code, 0 / 0, 2) end, "position"},
  {"new count 0", function() return ArithmeticDecoder.new(code, 1, 0) end, "byte count"},
  {"new count -1e300", function() return ArithmeticDecoder.new(code, 1, -1e300) end, "byte count"},
  {"new start text", function() return ArithmeticDecoder.new(code, "one", 2) end, "#2 from string"},
  {"contexts 0", function() return ArithmeticDecoder.newContexts(0) end, "context count"},
  {"contexts 2^31", function() return ArithmeticDecoder.newContexts(2 ^ 31) end, "context count"},
  {"readBit on a string", function() return decoder.readBit("x", contexts, 0) end,
   "#1 from string to ArithmeticDecoder"},
  {"readBit string contexts", function() return decoder:readBit(string.rep("\0", 8), 0) end,
   "#2 from string to ArithmeticContexts"},
  {"readBit table contexts", function() return decoder:readBit({0, 0}, 0) end,
   "to ArithmeticContexts"},
  {"readBit index -1", function() return decoder:readBit(contexts, -1) end, "context index"},
  {"readBit index 8", function() return decoder:readBit(contexts, 8) end, "context index"},
  {"readBit index huge", function() return decoder:readBit(contexts, 1e300) end, "context index"},
  {"readBit index nan", function() return decoder:readBit(contexts, 0 / 0) end, "context index"},
  {"readBit no index", function() return decoder:readBit(contexts) end, "#3 from no value"},
  {"decodeInteger 511", function() return decoder:decodeInteger(ArithmeticDecoder.newContexts(511)) end,
   "ArithmeticContexts of 512"},
  {"decodeInteger decoder as contexts", function() return decoder:decodeInteger(decoder) end,
   "to ArithmeticContexts"},
}
for _, case in ipairs(refused) do T.raises(case[2], case[3], case[1]) end

-- Huge data goes through (16 MiB); delete, and delete of anything else.
local big = string.rep("\1", 16 * 1024 * 1024)
T.eq(#Crypto.arc4(key16, big), #big, "arc4 of 16 MiB")
T.eq(#Crypto.aes_encrypt_cbc(key32, big, iv), #big, "CBC of 16 MiB")
T.check(type(ArithmeticDecoder.new(big, 1, #big + 1):readBit(contexts, 0)) == "number",
        "decoder over 16 MiB")
decoder:delete()
decoder:delete()
T.raises(function() return decoder:readBit(contexts, 0) end, "to ArithmeticDecoder", "deleted")
local gc = getmetatable(decoder).__gc
gc(42)
gc(contexts)
T.check(pcall(gc, nil), "__gc of nil does nothing")
collectgarbage()

T.finish()
