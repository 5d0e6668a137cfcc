/*
 * Implements MD5, ARC4 and AES, the latter by single blocks or in CBC mode. md5 is one call that
 * runs md5Block over the message and its padding. Arc4 and Aes are keyed in their constructors:
 * Arc4 then changes its state with the data it processes, whereas Aes only reads its two key
 * schedules afterwards. Both AES directions share runRounds, with lookup tables that are computed
 * at compile time.
 */
#include "Crypto.hh"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "image/ByteOrder.hh"

namespace lumbo::host {

namespace {

// `n` must be 1 to 31, because shifting a 32-bit value by 32 is undefined. The callers here pass
// constants from 4 to 23.
inline uint32_t rotateLeft(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// ---------------------------------------------------------------------------
// MD5

struct Md5Constants {
  // Entry i is the integer part of |sin(i + 1)| * 2^32, with the angle in radians; the first is
  // 0xd76aa478.
  uint32_t sine[64];
  Md5Constants() {
    for (int i = 0; i < 64; ++i)
      sine[i] = uint32_t(std::floor(std::fabs(std::sin(double(i + 1))) * 4294967296.0));
  }
};

// The table is built on the first call; C++ makes the initialisation of a local static happen once
// even with several threads.
const Md5Constants& md5Constants() {
  static const Md5Constants constants;
  return constants;
}

// Mixes one 64-byte block into `state`. `k` is the table of 64 sine constants, and the message
// words are read as little-endian whatever the host.
void md5Block(uint32_t state[4], const uint8_t* block, const uint32_t* k) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = loadLE32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

// A macro because it assigns to its argument `a`. The calls rotate the variable names instead of
// moving values, so four steps bring each name back to its place, which is why the loops advance
// by 4.
#define LUMBO_MD5_STEP(f, a, b, c, d, xi, ki, s) \
  a += f(b, c, d) + (xi) + (ki);                 \
  a = rotateLeft(a, s) + b;
// Selects bits: where b is 1 the result is c, elsewhere d. G does the same with d choosing between
// b and c.
#define LUMBO_MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define LUMBO_MD5_G(b, c, d) ((c) ^ ((d) & ((b) ^ (c))))
#define LUMBO_MD5_H(b, c, d) ((b) ^ (c) ^ (d))
#define LUMBO_MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))

  for (int i = 0; i < 16; i += 4) {
    LUMBO_MD5_STEP(LUMBO_MD5_F, a, b, c, d, x[i], k[i], 7)
    LUMBO_MD5_STEP(LUMBO_MD5_F, d, a, b, c, x[i + 1], k[i + 1], 12)
    LUMBO_MD5_STEP(LUMBO_MD5_F, c, d, a, b, x[i + 2], k[i + 2], 17)
    LUMBO_MD5_STEP(LUMBO_MD5_F, b, c, d, a, x[i + 3], k[i + 3], 22)
  }
  for (int i = 0; i < 16; i += 4) {
    // Step n of this round reads word (5n + 1) mod 16, so the four lines use offsets 1, 6, 11 and
    // 16. The next rounds do likewise with 3n + 5 and 7n.
    LUMBO_MD5_STEP(LUMBO_MD5_G, a, b, c, d, x[(5 * i + 1) & 15], k[16 + i], 5)
    LUMBO_MD5_STEP(LUMBO_MD5_G, d, a, b, c, x[(5 * i + 6) & 15], k[17 + i], 9)
    LUMBO_MD5_STEP(LUMBO_MD5_G, c, d, a, b, x[(5 * i + 11) & 15], k[18 + i], 14)
    LUMBO_MD5_STEP(LUMBO_MD5_G, b, c, d, a, x[(5 * i + 16) & 15], k[19 + i], 20)
  }
  for (int i = 0; i < 16; i += 4) {
    LUMBO_MD5_STEP(LUMBO_MD5_H, a, b, c, d, x[(3 * i + 5) & 15], k[32 + i], 4)
    LUMBO_MD5_STEP(LUMBO_MD5_H, d, a, b, c, x[(3 * i + 8) & 15], k[33 + i], 11)
    LUMBO_MD5_STEP(LUMBO_MD5_H, c, d, a, b, x[(3 * i + 11) & 15], k[34 + i], 16)
    LUMBO_MD5_STEP(LUMBO_MD5_H, b, c, d, a, x[(3 * i + 14) & 15], k[35 + i], 23)
  }
  for (int i = 0; i < 16; i += 4) {
    LUMBO_MD5_STEP(LUMBO_MD5_I, a, b, c, d, x[(7 * i) & 15], k[48 + i], 6)
    LUMBO_MD5_STEP(LUMBO_MD5_I, d, a, b, c, x[(7 * i + 7) & 15], k[49 + i], 10)
    LUMBO_MD5_STEP(LUMBO_MD5_I, c, d, a, b, x[(7 * i + 14) & 15], k[50 + i], 15)
    LUMBO_MD5_STEP(LUMBO_MD5_I, b, c, d, a, x[(7 * i + 21) & 15], k[51 + i], 21)
  }
#undef LUMBO_MD5_STEP
#undef LUMBO_MD5_F
#undef LUMBO_MD5_G
#undef LUMBO_MD5_H
#undef LUMBO_MD5_I

  // Adds the block's result to the previous state, which chains the blocks together.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// ---------------------------------------------------------------------------
// AES tables, computed at compile time from the field arithmetic.

constexpr uint8_t gfMultiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  while (b) {
    if (b & 1)
      product ^= a;
    // Doubles `a` in the AES field: a bit pushed out at the top is folded back with 0x1b, so 0x80
    // becomes 0x1b.
    a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
    b >>= 1;
  }
  return product;
}

// The word tables merge byte substitution and column mixing into one lookup, with one table per
// row.
struct AesTables {
  uint8_t sbox[256] = {};
  uint8_t inverseSbox[256] = {};
  uint32_t encrypt[4][256] = {};
  uint32_t decrypt[4][256] = {};
};

// Zero needs its own case: the left shift would be by 32, which is undefined and not allowed in a
// constant expression.
constexpr uint32_t rotateRightConst(uint32_t x, int n) {
  return n == 0 ? x : (x >> n) | (x << (32 - n));
}

constexpr AesTables makeAesTables() {
  AesTables t;
  // Powers and logarithms of the generator 3 give the multiplicative
  // inverses; the affine map then gives the S-box.
  uint8_t power[256] = {};
  uint8_t logarithm[256] = {};
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    power[i] = x;
    logarithm[x] = uint8_t(i);
    x = gfMultiply(x, 3);
  }
  for (int i = 0; i < 256; ++i) {
    // The inverse of 3^n is 3^(255 - n). The modulo matters for i = 1, whose logarithm is 0: it
    // must use power[0], as power[255] is never filled. Zero has no inverse and maps to 0.
    uint8_t inverse = i == 0 ? 0 : power[(255 - logarithm[i]) % 255];
    uint8_t s = inverse;
    // XORs the inverse with its rotations by 1 to 4. For i = 1 that gives 0x1F, and with 0x63 the
    // S-box value 0x7C.
    for (int shift = 1; shift <= 4; ++shift)
      s ^= uint8_t((inverse << shift) | (inverse >> (8 - shift)));
    s ^= 0x63;
    t.sbox[i] = s;
    t.inverseSbox[s] = uint8_t(i);
  }
  for (int i = 0; i < 256; ++i) {
    const uint8_t s = t.sbox[i];
    const uint32_t e =
        uint32_t(gfMultiply(s, 2)) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 | gfMultiply(s, 3);
    const uint8_t v = t.inverseSbox[i];
    const uint32_t d = uint32_t(gfMultiply(v, 14)) << 24 | uint32_t(gfMultiply(v, 9)) << 16 |
                       uint32_t(gfMultiply(v, 13)) << 8 | gfMultiply(v, 11);
    // A byte in row r contributes the same column rotated by r bytes, so the other three tables
    // are rotations of the first.
    for (int r = 0; r < 4; ++r) {
      t.encrypt[r][i] = rotateRightConst(e, 8 * r);
      t.decrypt[r][i] = rotateRightConst(d, 8 * r);
    }
  }
  return t;
}

constexpr AesTables kAes = makeAesTables();

inline uint32_t subWord(uint32_t w) {
  return uint32_t(kAes.sbox[w >> 24]) << 24 | uint32_t(kAes.sbox[(w >> 16) & 255]) << 16 |
         uint32_t(kAes.sbox[(w >> 8) & 255]) << 8 | kAes.sbox[w & 255];
}

// InvMixColumns of one round-key word, for the equivalent inverse cipher.
inline uint32_t inverseMixColumn(uint32_t w) {
  // The decrypt tables begin with the inverse S-box; going through sbox first cancels it and
  // leaves the column mixing alone.
  return kAes.decrypt[0][kAes.sbox[w >> 24]] ^ kAes.decrypt[1][kAes.sbox[(w >> 16) & 255]] ^
         kAes.decrypt[2][kAes.sbox[(w >> 8) & 255]] ^ kAes.decrypt[3][kAes.sbox[w & 255]];
}

// The rounds of the cipher (Step 1: rows rotate left) or of the equivalent
// inverse cipher (Step 3: rows rotate right), with their round tables and
// the S-box of the last round. Column c of a round reads row r from column
// c + r * Step. The column loops are unrolled so that the state stays in
// registers (more than twice as fast).
template <int Step>
void runRounds(const uint8_t* in, uint8_t* out, const uint32_t* rk, int rounds,
               const uint32_t (&T)[4][256], const uint8_t* S) {
  // `t` is needed because a new column reads four old ones. The input is fully loaded before any
  // output is stored, so `in` and `out` may be the same block.
  uint32_t s[4], t[4];
#pragma GCC unroll 4
  for (int c = 0; c < 4; ++c)
    s[c] = loadBE32(in + 4 * c) ^ rk[c];
  for (int round = 1; round < rounds; ++round) {
    rk += 4;
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c)
      t[c] = T[0][s[c] >> 24] ^ T[1][(s[(c + Step) & 3] >> 16) & 255] ^
             T[2][(s[(c + 2 * Step) & 3] >> 8) & 255] ^ T[3][s[(c + 3 * Step) & 3] & 255] ^ rk[c];
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c)
      s[c] = t[c];
  }
  rk += 4;
#pragma GCC unroll 4
  // The last round has no column mixing, so it uses the plain S-box rather than the merged tables.
  for (int c = 0; c < 4; ++c) {
    const uint32_t word =
        uint32_t(S[s[c] >> 24]) << 24 | uint32_t(S[(s[(c + Step) & 3] >> 16) & 255]) << 16 |
        uint32_t(S[(s[(c + 2 * Step) & 3] >> 8) & 255]) << 8 | S[s[(c + 3 * Step) & 3] & 255];
    storeBE32(out + 4 * c, word ^ rk[c]);
  }
}

}  // namespace

// With size 0, `data` is never read, and the digest comes from one block of padding.
Md5Digest md5(const uint8_t* data, size_t size) {
  const uint32_t* k = md5Constants().sine;
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const size_t whole = size / 64 * 64;
  for (size_t at = 0; at < whole; at += 64)
    md5Block(state, data + at, k);

  // The rest, 0x80, zeros and the bit count in the last 8 bytes: one or two
  // blocks.
  uint8_t tail[128] = {};
  const size_t rest = size - whole;
  if (rest)
    std::memcpy(tail, data + whole, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and the 8-byte count need 9 bytes: a rest of 55 just fills one block, while 56
  // needs a second.
  const size_t tailSize = rest < 56 ? 64 : 128;
  const uint64_t bits = uint64_t(size) * 8;
  storeLE32(tail + tailSize - 8, uint32_t(bits));
  storeLE32(tail + tailSize - 4, uint32_t(bits >> 32));
  for (size_t at = 0; at < tailSize; at += 64)
    md5Block(state, tail + at, k);

  Md5Digest digest;
  for (int i = 0; i < 4; ++i)
    storeLE32(digest.data() + 4 * i, state[i]);
  return digest;
}

Arc4::Arc4(const uint8_t* key, size_t keySize) {
  // The key index below is taken modulo the key size, which must not be 0.
  if (keySize == 0)
    throw std::invalid_argument("ARC4 key is empty");
  for (int i = 0; i < 256; ++i)
    state_[i] = uint8_t(i);
  uint8_t j = 0;
  // Shuffles the identity table by swaps, so state_ remains a permutation of 0..255. Shorter keys
  // repeat.
  for (int i = 0; i < 256; ++i) {
    j = uint8_t(j + state_[i] + key[size_t(i) % keySize]);
    const uint8_t t = state_[i];
    state_[i] = state_[j];
    state_[j] = t;
  }
}

// XORs the data with the key stream, so the same operation encrypts and decrypts. i_ and j_ are
// kept, so consecutive calls continue the stream as if the data had come in one piece; decrypting
// needs an object freshly made with the same key.
void Arc4::apply(const uint8_t* in, uint8_t* out, size_t size) {
  uint8_t i = i_, j = j_;
  for (size_t n = 0; n < size; ++n) {
    i = uint8_t(i + 1);
    const uint8_t si = state_[i];
    j = uint8_t(j + si);
    const uint8_t sj = state_[j];
    state_[i] = sj;
    state_[j] = si;
    out[n] = in[n] ^ state_[uint8_t(si + sj)];
  }
  i_ = i;
  j_ = j;
}

Aes::Aes(const uint8_t* key, size_t keySize) {
  if (!validKeySize(keySize))
    throw std::invalid_argument("AES key is not 16, 24 or 32 bytes");
  const int nk = int(keySize / 4);
  // Keys of 16, 24 and 32 bytes give 10, 12 and 14 rounds, and 44, 52 and 60 schedule words, four
  // for each round and four to start with.
  rounds_ = nk + 6;
  const int words = 4 * (rounds_ + 1);
  uint32_t* w = encryptKeys_;
  for (int i = 0; i < nk; ++i)
    w[i] = loadBE32(key + 4 * i);
  uint32_t roundConstant = 1;
  for (int i = nk; i < words; ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      t = subWord(rotateLeft(t, 8)) ^ (roundConstant << 24);
      // Doubling in the field, not plain doubling: after 0x80 comes 0x1b, which 16-byte keys reach
      // in their ninth step.
      roundConstant = gfMultiply(uint8_t(roundConstant), 2);
    } else if (nk > 6 && i % nk == 4) {
      t = subWord(t);
    }
    w[i] = w[i - nk] ^ t;
  }

  // The equivalent inverse cipher: round keys in reverse order, the inner
  // ones through InvMixColumns.
  for (int round = 0; round <= rounds_; ++round) {
    for (int c = 0; c < 4; ++c) {
      const uint32_t word = w[4 * (rounds_ - round) + c];
      decryptKeys_[4 * round + c] =
          (round == 0 || round == rounds_) ? word : inverseMixColumn(word);
    }
  }
}

void Aes::encryptBlock(const uint8_t* in, uint8_t* out) const {
  runRounds<1>(in, out, encryptKeys_, rounds_, kAes.encrypt, kAes.sbox);
}

void Aes::decryptBlock(const uint8_t* in, uint8_t* out) const {
  // Step 3 equals -1 modulo 4, so row 1 of column 0 comes from column 3, undoing the rotation of
  // encryption.
  runRounds<3>(in, out, decryptKeys_, rounds_, kAes.decrypt, kAes.inverseSbox);
}

// XORs each block with the previous ciphertext, or `iv` at first, before encrypting it. `iv` holds
// 16 bytes and is copied, not updated. No padding is added, and `out` may equal `in`, because a
// block is read before its place is written.
void Aes::encryptCbc(const uint8_t* in, uint8_t* out, size_t size, const uint8_t* iv) const {
  if (size % kBlockSize)
    throw std::invalid_argument("CBC data is not a whole number of blocks");
  uint8_t chain[kBlockSize];
  std::memcpy(chain, iv, kBlockSize);
  for (size_t at = 0; at < size; at += kBlockSize) {
    for (size_t i = 0; i < kBlockSize; ++i)
      chain[i] ^= in[at + i];
    encryptBlock(chain, chain);
    std::memcpy(out + at, chain, kBlockSize);
  }
}

void Aes::decryptCbc(const uint8_t* in, uint8_t* out, size_t size, const uint8_t* iv) const {
  if (size % kBlockSize)
    throw std::invalid_argument("CBC data is not a whole number of blocks");
  uint8_t chain[kBlockSize];
  uint8_t cipher[kBlockSize];
  uint8_t plain[kBlockSize];
  std::memcpy(chain, iv, kBlockSize);
  for (size_t at = 0; at < size; at += kBlockSize) {
    // Keep the ciphertext block first: `out` may overwrite `in`.
    std::memcpy(cipher, in + at, kBlockSize);
    decryptBlock(cipher, plain);
    for (size_t i = 0; i < kBlockSize; ++i)
      out[at + i] = plain[i] ^ chain[i];
    std::memcpy(chain, cipher, kBlockSize);
  }
}

}  // namespace lumbo::host
