// The script modules "Crypto" (a table) and "ArithmeticDecoder" (a global
// class) over the crypto primitives. Byte strings come in as script
// strings and go out as new ones. Values that cannot work (an AES key of the
// wrong length, an empty ARC4 key, a short block or iv, a context index
// outside its buffer) raise the same argument error as a wrong type, naming
// what the argument must be.
//
// The decoder's contexts live in a userdata byte buffer made by
// ArithmeticDecoder.newContexts(count): the decoder updates its bytes in
// place, which a script string (shared and immutable) must never be.
#include <cmath>
#include <cstring>
#include <string>

#include "ArithmeticDecoder.hh"
#include "Crypto.hh"
#include "LuaWrapper.hh"
#include "ScriptBinding.hh"
#include "ScriptModules.hh"
#include "lauxlib.h"
#include "lua.h"

namespace lumbo::host {

// A context buffer argument, seen in place.
struct ContextBuffer {
  uint8_t* bytes = nullptr;
  size_t size = 0;
};

// Registry name of the context buffers' metatable; also the type name in
// argument errors.
constexpr const char* kContextBufferClass = "ArithmeticContexts";

}  // namespace lumbo::host

template <>
struct lumbo::ScriptBinding::Arg<lumbo::host::ContextBuffer> {
  static constexpr int width = 1;
  using Stored = lumbo::host::ContextBuffer;
  static Stored get(lua_State* L, int index) {
    void* bytes = lua_touserdata(L, index);
    bool ours = false;
    if (bytes && lua_type(L, index) == LUA_TUSERDATA && lua_getmetatable(L, index)) {
      lua_getfield(L, LUA_REGISTRYINDEX, lumbo::host::kContextBufferClass);
      ours = lua_rawequal(L, -1, -2);
      lua_pop(L, 2);
    }
    if (!ours)
      LuaWrapper::argumentError(L, index, lumbo::host::kContextBufferClass);
    return Stored{static_cast<uint8_t*>(bytes), lua_objlen(L, index)};
  }
};

namespace lumbo::host {

namespace {

using ScriptBinding::Bytes;
using ScriptBinding::Optional;

const uint8_t* bytesOf(const Bytes& bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data);
}

uint8_t* bytesOf(std::string& bytes) {
  return reinterpret_cast<uint8_t*>(&bytes[0]);
}

// --- Crypto ------------------------------------------------------------------

std::string digestMd5(Bytes data) {
  const Md5Digest digest = md5(bytesOf(data), data.size);
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::string applyArc4(lua_State* L, Bytes key, Bytes data) {
  if (key.size == 0)
    LuaWrapper::argumentError(L, 1, "ARC4 key of 1 byte or more");
  Arc4 cipher(bytesOf(key), key.size);
  std::string out(data.size, '\0');
  cipher.apply(bytesOf(data), bytesOf(out), data.size);
  return out;
}

Aes aesFromKey(lua_State* L, const Bytes& key) {
  if (!Aes::validKeySize(key.size))
    LuaWrapper::argumentError(L, 1, "AES key of 16, 24 or 32 bytes");
  return Aes(bytesOf(key), key.size);
}

// ECB on one block: the first 16 bytes are processed, any bytes after them
// are returned as they came.
template <void (Aes::*Operation)(const uint8_t*, uint8_t*) const>
std::string aesBlock(lua_State* L, Bytes key, Bytes block) {
  const Aes aes = aesFromKey(L, key);
  if (block.size < Aes::kBlockSize)
    LuaWrapper::argumentError(L, 2, "AES block of 16 bytes");
  std::string out(block.data, block.size);
  (aes.*Operation)(bytesOf(out), bytesOf(out));
  return out;
}

// CBC without padding; data that is not whole blocks gives as many zero
// bytes.
template <void (Aes::*Operation)(const uint8_t*, uint8_t*, size_t, const uint8_t*) const>
std::string aesCbc(lua_State* L, Bytes key, Bytes data, Bytes iv) {
  const Aes aes = aesFromKey(L, key);
  if (iv.size != Aes::kBlockSize)
    LuaWrapper::argumentError(L, 3, "AES iv of 16 bytes");
  std::string out(data.size, '\0');
  if (data.size % Aes::kBlockSize == 0)
    (aes.*Operation)(bytesOf(data), bytesOf(out), data.size, bytesOf(iv));
  return out;
}

const luaL_Reg cryptoFunctions[] = {
    {"md5", ScriptBinding::bound<digestMd5>},
    {"arc4", ScriptBinding::bound<applyArc4>},
    {"aes_encrypt", ScriptBinding::bound<aesBlock<&Aes::encryptBlock>>},
    {"aes_decrypt", ScriptBinding::bound<aesBlock<&Aes::decryptBlock>>},
    {"aes_encrypt_cbc", ScriptBinding::bound<aesCbc<&Aes::encryptCbc>>},
    {"aes_decrypt_cbc", ScriptBinding::bound<aesCbc<&Aes::decryptCbc>>},
    {nullptr, nullptr},
};

// --- ArithmeticDecoder -------------------------------------------------------

// The largest context buffer a script may ask for (2^30 contexts).
constexpr double kMaxContexts = 1073741824.0;

// Over at most count - 1 bytes of data from the 1-based position start; a
// start beyond the data gives a decoder over no bytes.
ArithmeticDecoder* newDecoder(lua_State* L, Bytes data, double start, double count) {
  if (!(start >= 1))
    LuaWrapper::argumentError(L, 2, "position 1 or above");
  if (!(count >= 1))
    LuaWrapper::argumentError(L, 3, "byte count 1 or above");
  const double offset = std::floor(start) - 1;
  if (offset >= double(data.size))
    return new ArithmeticDecoder(std::string());
  const size_t from = size_t(offset);
  const double wanted = std::floor(count) - 1;
  const size_t available = data.size - from;
  const size_t length = wanted >= double(available) ? available : size_t(wanted);
  return new ArithmeticDecoder(std::string(data.data + from, length));
}

// A buffer of `count` contexts in their initial state.
ScriptBinding::Pushed newContexts(lua_State* L, double count) {
  if (!(count >= 1 && count <= kMaxContexts))
    LuaWrapper::argumentError(L, 1, "context count from 1 to 2^30");
  const size_t size = size_t(count);
  void* bytes = lua_newuserdata(L, size);
  std::memset(bytes, 0, size);
  lua_getfield(L, LUA_REGISTRYINDEX, kContextBufferClass);
  lua_setmetatable(L, -2);
  return {1};
}

double contextCount(ContextBuffer contexts) {
  return double(contexts.size);
}

Optional<int> readBit(lua_State* L, ArithmeticDecoder& decoder, ContextBuffer contexts,
                      double index) {
  if (!(index >= 0 && index < double(contexts.size)))
    LuaWrapper::argumentError(L, 3, "context index inside the contexts");
  return decoder.decodeBit(contexts.bytes[size_t(index)]);
}

Optional<int64_t> decodeInteger(lua_State* L, ArithmeticDecoder& decoder, ContextBuffer contexts) {
  if (contexts.size < ArithmeticDecoder::kIntegerContexts)
    LuaWrapper::argumentError(L, 2, "ArithmeticContexts of 512 or more");
  return decoder.decodeInteger(contexts.bytes);
}

const ScriptBinding::Method decoderClassFunctions[] = {
    {"new", ScriptBinding::bound<newDecoder>},
    {"newContexts", ScriptBinding::bound<newContexts>},
};

const ScriptBinding::Method decoderMethods[] = {
    {"delete", ScriptBinding::deleteObject<ArithmeticDecoder>},
    {"__gc", ScriptBinding::deleteObject<ArithmeticDecoder>},
    {"readBit", ScriptBinding::bound<readBit>},
    {"decodeInteger", ScriptBinding::bound<decodeInteger>},
};

// The class record exists before any script state and goes away at exit,
// after the state (and every decoder) is closed.
struct DecoderClassRecord {
  DecoderClassRecord() { LuaWrapper::createClassRecord<ArithmeticDecoder>("ArithmeticDecoder"); }
  ~DecoderClassRecord() { LuaWrapper::freeClassRecord<ArithmeticDecoder>(); }
} decoderClassRecord;

void publishCryptoModule(lua_State* L) {
  luaL_register(L, "Crypto", cryptoFunctions);
  lua_pop(L, 1);

  // A class of the globals table, not of Lumbo.
  LuaWrapper::registerScriptClass<ArithmeticDecoder>(L, nullptr);
  lua_getfield(L, LUA_REGISTRYINDEX, "ArithmeticDecoder");
  lua_setglobal(L, "ArithmeticDecoder");
  ScriptBinding::registerClassFunctions<ArithmeticDecoder>(L, decoderClassFunctions);
  ScriptBinding::registerMethods<ArithmeticDecoder>(L, decoderMethods);

  luaL_newmetatable(L, kContextBufferClass);
  lua_pushcfunction(L, ScriptBinding::bound<contextCount>);
  lua_setfield(L, -2, "__len");
  lua_pop(L, 1);
}

const ScriptModule cryptoModule(StartupOrder::Crypto, "Crypto", publishCryptoModule);

}  // namespace

}  // namespace lumbo::host
