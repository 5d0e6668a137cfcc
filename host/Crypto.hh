// Digest and ciphers over byte buffers for scripts that read encrypted or
// signed legacy formats: MD5, ARC4 and AES (ECB blocks and CBC without
// padding). ARC4 and MD5 are here to read old formats, not to protect new
// data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lumbo::host {

using Md5Digest = std::array<uint8_t, 16>;

// The MD5 digest of `size` bytes (any length: the bit count is kept in 64
// bits).
Md5Digest md5(const uint8_t* data, size_t size);

// The ARC4 key stream. Each apply() continues the stream where the previous
// one stopped.
class Arc4 {
 public:
  // Throws std::invalid_argument for an empty key (the key schedule repeats
  // the key over 256 bytes).
  Arc4(const uint8_t* key, size_t keySize);
  // out = in XOR key stream; `in` and `out` may be the same buffer.
  void apply(const uint8_t* in, uint8_t* out, size_t size);

 private:
  uint8_t state_[256];
  uint8_t i_ = 0;
  uint8_t j_ = 0;
};

// AES with a 128, 192 or 256-bit key.
class Aes {
 public:
  static constexpr size_t kBlockSize = 16;

  static bool validKeySize(size_t size) { return size == 16 || size == 24 || size == 32; }

  // Throws std::invalid_argument unless validKeySize(keySize).
  Aes(const uint8_t* key, size_t keySize);

  // One 16-byte block; `in` and `out` may be the same buffer.
  void encryptBlock(const uint8_t* in, uint8_t* out) const;
  void decryptBlock(const uint8_t* in, uint8_t* out) const;

  // CBC over whole blocks, no padding: `size` must be a multiple of 16
  // (throws std::invalid_argument otherwise); `iv` holds 16 bytes; `in`
  // and `out` may be the same buffer.
  void encryptCbc(const uint8_t* in, uint8_t* out, size_t size, const uint8_t* iv) const;
  void decryptCbc(const uint8_t* in, uint8_t* out, size_t size, const uint8_t* iv) const;

 private:
  int rounds_ = 0;
  // Round keys of the cipher and of the equivalent inverse cipher.
  uint32_t encryptKeys_[60];
  uint32_t decryptKeys_[60];
};

}  // namespace lumbo::host
