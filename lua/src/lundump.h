// Compiled chunks: the header and the string key shared by writer and reader.
#ifndef LUMBO_LUNDUMP_H
#define LUMBO_LUNDUMP_H

#include <cstdint>

namespace lua_engine {

const int CHUNK_HEADER_SIZE = 8;
const uint8_t kChunkHeader[CHUNK_HEADER_SIZE] = {0x8E, 'Q', 'R', 'B', 0x51, 0x00, 0x08, 0x00};
// Bytes of every string are XOR-ed with this key, cycling per string.
const uint8_t kStringKey[4] = {0x5A, 0xC3, 0x96, 0x3C};

}  // namespace lua_engine

#endif
