// MD5, ARC4 and AES against the published test vectors and, on random keys,
// ivs and data, against the openssl command-line tool.
#include "Crypto.hh"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/TestTools.hh"

namespace lumbo::host {
namespace {

// Checks the ciphers in two ways: against fixed hex vectors, which need nothing outside this code,
// and against openssl, which gets the same random bytes through a file. The helpers carry binary
// data in std::string, so one EXPECT_EQ compares whole results. arc4 and aes build a new cipher
// from the key on every call, so nothing carries over between calls. Tests that need a key stream
// to go on, or input and output to share a buffer, construct Arc4 or Aes themselves.
constexpr const char* kOpenssl = "/usr/bin/openssl";

// Turns two digits into one byte, so "00ff" gives the bytes 0 and 255. An odd last digit is
// dropped, and a pair like "zz" makes std::stoi throw.
std::string fromHex(const std::string& hex) {
  std::string out;
  // The test is written as i + 1 < size because size - 1 would wrap round to a huge value for an
  // empty string.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string toHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The bytes are read as unsigned char: where char is signed, 0xa7 would be negative and c >> 4
  // would index before the digits. Unsigned, it gives 10 and 7, hence "a7".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The pointer is borrowed from the string, so it is valid only while the string lives and is not
// changed.
const uint8_t* u8(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

std::string md5(const std::string& data) {
  // The host:: is needed, because the one-argument md5 here hides the function of the same name in
  // the enclosing namespace.
  const Md5Digest d = host::md5(u8(data), data.size());
  return std::string(d.begin(), d.end());
}

// Encrypts and decrypts alike, since ARC4 XORs the data with its key stream. The temporary cipher
// starts that stream from its first byte each time.
std::string arc4(const std::string& key, const std::string& data) {
  std::string out(data.size(), '\0');
  Arc4(u8(key), key.size()).apply(u8(data), reinterpret_cast<uint8_t*>(&out[0]), data.size());
  return out;
}

enum class Mode { kEncryptBlock, kDecryptBlock, kEncryptCbc, kDecryptCbc };

// The output is as long as the input, with no padding added or removed. The block modes need at
// least 16 bytes of data and ignore iv; the CBC modes pass a pointer to it, so it must hold 16
// bytes.
std::string aes(Mode mode, const std::string& key, const std::string& data,
                const std::string& iv = std::string(16, '\0')) {
  const Aes cipher(u8(key), key.size());
  std::string out(data.size(), '\0');
  uint8_t* o = reinterpret_cast<uint8_t*>(&out[0]);
  switch (mode) {
    case Mode::kEncryptBlock:
      cipher.encryptBlock(u8(data), o);
      break;
    case Mode::kDecryptBlock:
      cipher.decryptBlock(u8(data), o);
      break;
    case Mode::kEncryptCbc:
      cipher.encryptCbc(u8(data), o, data.size(), u8(iv));
      break;
    case Mode::kDecryptCbc:
      cipher.decryptCbc(u8(data), o, data.size(), u8(iv));
      break;
  }
  return out;
}

// The last two messages, of 62 and 80 bytes, need a second 64-byte block once the 9 bytes of
// minimum padding are added: 62 + 9 = 71 and 80 + 9 = 89.
TEST(Md5, PublishedTestSuite) {
  const struct {
    const char* message;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(toHex(md5(c.message)), c.digest) << '"' << c.message << '"';
}

// The keys of 16, 24 and 32 bytes cover AES-128, AES-192 and AES-256, which differ in key schedule
// and number of rounds.
TEST(Aes, PublishedBlockVectors) {
  const std::string plain = fromHex("00112233445566778899aabbccddeeff");
  const struct {
    const char* key;
    const char* cipher;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const auto& c : cases) {
    const std::string key = fromHex(c.key);
    EXPECT_EQ(toHex(aes(Mode::kEncryptBlock, key, plain)), c.cipher) << c.key;
    EXPECT_EQ(aes(Mode::kDecryptBlock, key, fromHex(c.cipher)), plain) << c.key;
  }
}

TEST(Aes, PublishedCbcVectors) {
  const std::string iv = fromHex("000102030405060708090a0b0c0d0e0f");
  // Four blocks, so that chaining is tested too: only the first block depends directly on the iv,
  // the others on the ciphertext block before them.
  const std::string plain = fromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const struct {
    const char* key;
    const char* cipher;
  } cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
       "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
  };
  for (const auto& c : cases) {
    const std::string key = fromHex(c.key);
    EXPECT_EQ(toHex(aes(Mode::kEncryptCbc, key, plain, iv)), c.cipher) << c.key;
    EXPECT_EQ(aes(Mode::kDecryptCbc, key, fromHex(c.cipher), iv), plain) << c.key;
    // In place, as the script binding does not but other callers may.
    std::string buffer = fromHex(c.cipher);
    uint8_t* b = reinterpret_cast<uint8_t*>(&buffer[0]);
    // CBC decryption needs ciphertext block n again to recover plaintext block n + 1, but in place
    // it has been overwritten by then. This fails if the cipher does not keep a copy.
    Aes(u8(key), key.size()).decryptCbc(b, b, buffer.size(), u8(iv));
    EXPECT_EQ(buffer, plain) << c.key << " in place";
  }
}

TEST(Arc4, PublishedKeyStreams) {
  // Key stream bytes 0..31 of the RFC 6229 keys 0x0102..., of 5, 7, 8 and
  // 16 bytes.
  const struct {
    const char* key;
    const char* stream;
  } cases[] = {
      {"0102030405", "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"},
      {"01020304050607", "293f02d47f37c9b633f2af5285feb46be620f1390d19bd84e2e0fd752031afc1"},
      {"0102030405060708", "97ab8a1bf0afb96132f2f67258da15a88263efdb45c4a18684ef87e6b19e5b09"},
      {"0102030405060708090a0b0c0d0e0f10",
       "9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c"},
  };
  // Encrypting zero bytes yields the bare key stream, because x XOR 0 is x.
  for (const auto& c : cases)
    EXPECT_EQ(toHex(arc4(fromHex(c.key), std::string(32, '\0'))), c.stream) << c.key;

  // The stream continues across calls.
  const std::string key = fromHex("0102030405");
  Arc4 cipher(u8(key), key.size());
  std::string zeros(32, '\0');
  uint8_t* z = reinterpret_cast<uint8_t*>(&zeros[0]);
  // The split of 10 + 22 bytes must give the same 32 bytes as one call. A cipher that started
  // afresh would repeat bytes 0..9 at offset 10.
  cipher.apply(z, z, 10);
  cipher.apply(z + 10, z + 10, 22);
  EXPECT_EQ(zeros, arc4(key, std::string(32, '\0')));
}

TEST(Crypto, RefusesKeysAndLengthsThatCannotWork) {
  const std::string bytes(40, 'k');
  // Only 16, 24 and 32 are AES key sizes; the list takes their neighbours and both extremes. The
  // string is 40 bytes long, so even the largest size stays inside it.
  for (size_t size : {0, 1, 15, 17, 23, 25, 31, 33, 40})
    EXPECT_THROW(Aes(u8(bytes), size), std::invalid_argument) << size;
  EXPECT_THROW(Arc4(u8(bytes), 0), std::invalid_argument);
  const Aes cipher(u8(bytes), 16);
  uint8_t buffer[40] = {};
  // 20 is one block and 4 bytes, 15 is less than a block; CBC without padding can handle neither.
  EXPECT_THROW(cipher.encryptCbc(buffer, buffer, 20, buffer), std::invalid_argument);
  EXPECT_THROW(cipher.decryptCbc(buffer, buffer, 15, buffer), std::invalid_argument);
}

// Random keys, ivs and data against openssl; lengths around the block and
// MD5 padding boundaries.
TEST(Crypto, AgreesWithOpensslOnRandomInput) {
  LUMBO_REQUIRE_TOOLS(kOpenssl);
  testsupport::TempDir dir;
  const std::string file = dir.file("data");
  // The fixed seed makes a failure repeatable. Adding or moving a randomBytes call changes the
  // data of the checks after it.
  std::mt19937 random(2026);
  auto randomBytes = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s)
      c = char(random());
    return s;
  };
  // The data goes through a file because arbitrary bytes cannot stand in a shell command. Calls
  // share that file, so they must not overlap. A failing command is recorded, but the loops go on.
  auto run = [&](const std::string& arguments, const std::string& data) {
    testsupport::writeFile(file, data);
    int status = 0;
    const std::string out =
        testsupport::capture(std::string(kOpenssl) + " " + arguments + " < " + file, &status);
    EXPECT_EQ(status, 0) << arguments;
    return out;
  };

  // MD5 appends at least 9 bytes: 55 + 9 just fills one block of 64 and 56 spills into a second;
  // likewise 119 + 9 fills two and 120 needs a third.
  for (size_t size : {0, 1, 55, 56, 63, 64, 65, 119, 120, 1000, 100003}) {
    const std::string data = randomBytes(size);
    EXPECT_EQ(md5(data), run("dgst -md5 -binary", data)) << size << " bytes";
  }

  for (size_t keySize : {16, 24, 32}) {
    const std::string bits = std::to_string(keySize * 8);
    for (size_t blocks : {1, 2, 7, 64}) {
      const std::string key = randomBytes(keySize), iv = randomBytes(16);
      const std::string data = randomBytes(blocks * 16);
      // Without -nopad openssl would append a padding block when encrypting and look for padding
      // when decrypting, which random data would rarely satisfy.
      const std::string keyIv = " -nopad -K " + toHex(key) + " -iv " + toHex(iv);
      const std::string what = bits + "-bit key, " + std::to_string(blocks) + " blocks";
      EXPECT_EQ(aes(Mode::kEncryptCbc, key, data, iv),
                run("enc -aes-" + bits + "-cbc" + keyIv, data))
          << what;
      // The random data serves as ciphertext here: any whole blocks decrypt to something, so both
      // sides only have to agree.
      EXPECT_EQ(aes(Mode::kDecryptCbc, key, data, iv),
                run("enc -d -aes-" + bits + "-cbc" + keyIv, data))
          << what;
      const std::string block = data.substr(0, 16);
      // ECB on a single block is the bare block cipher, so it is the match for encryptBlock and
      // decryptBlock and takes no iv.
      const std::string keyOnly = " -nopad -K " + toHex(key);
      EXPECT_EQ(aes(Mode::kEncryptBlock, key, block),
                run("enc -aes-" + bits + "-ecb" + keyOnly, block))
          << what;
      EXPECT_EQ(aes(Mode::kDecryptBlock, key, block),
                run("enc -d -aes-" + bits + "-ecb" + keyOnly, block))
          << what;
    }
  }

  // ARC4 sits in openssl's legacy provider; openssl takes 16-byte keys.
  const std::string rc4 = "enc -rc4 -provider legacy -provider default -K ";
  // A trial run on empty input, so that a missing provider ends the test early instead of counting
  // as a mismatch.
  if (testsupport::runCommand(std::string(kOpenssl) + " " + rc4 +
                              "00000000000000000000000000000000 -in /dev/null >/dev/null 2>&1") !=
      0) {
    std::cerr << "openssl has no legacy provider: ARC4 compared with the published vectors only\n";
    return;
  }
  // The ARC4 state has 256 entries, so 256 and 257 bytes lie on either side of the point where its
  // index wraps.
  for (size_t size : {1, 256, 257, 4099}) {
    const std::string key = randomBytes(16);
    const std::string data = randomBytes(size);
    EXPECT_EQ(arc4(key, data), run(rc4 + toHex(key), data)) << size << " bytes";
  }
}

// The bit count is kept in 64 bits: a message of 512 MiB and a little more
// (zero pages from calloc, so only the hashing costs).
TEST(Md5, MessagesOf512MiBAndMore) {
  LUMBO_REQUIRE_TOOLS(kOpenssl);
  // 2^29 bytes are 2^32 bits, so with 3 bytes more the count is 2^32 + 24; kept in 32 bits it
  // would be just 24.
  const size_t size = (size_t(1) << 29) + 3;
  uint8_t* zeros = static_cast<uint8_t*>(std::calloc(size, 1));
  ASSERT_NE(zeros, nullptr);
  const Md5Digest ours = host::md5(zeros, size);
  std::free(zeros);
  // The zeros are piped into openssl, which avoids writing a file of this size.
  const std::string theirs = testsupport::capture(
      "head -c " + std::to_string(size) + " /dev/zero | " + kOpenssl + " dgst -md5 -binary");
  EXPECT_EQ(std::string(ours.begin(), ours.end()), theirs);
}

}  // namespace
}  // namespace lumbo::host
