// The buffer a codec keeps its file in: read once from the stream, whatever
// the stream says of its size, with every byte in place.
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>

#include "codecs/ByteBuffer.hh"

namespace lumbo::codecs {

namespace {

// Bytes that differ from their neighbours and repeat only after 251, so a
// block read twice or skipped shows.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = char(i % 251);
  return bytes;
}

// A stream that cannot seek (a pipe), or one whose end lies `hidden` bytes
// further than a seek to the end shows (a file that grows while it is read).
class TestBuf : public std::streambuf {
 public:
  TestBuf(std::string bytes, bool seekable, size_t hidden)
      : bytes_(std::move(bytes)), seekable_(seekable), hidden_(hidden) {
    setg(&bytes_[0], &bytes_[0], &bytes_[0] + bytes_.size());
  }

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    if (!seekable_)
      return pos_type(off_type(-1));
    const off_type end = off_type(bytes_.size() - hidden_);
    const off_type base = dir == std::ios_base::beg   ? 0
                          : dir == std::ios_base::end ? end
                                                      : gptr() - eback();
    return seekpos(pos_type(base + off), std::ios_base::in);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
    if (!seekable_ || off_type(pos) < 0 || size_t(off_type(pos)) > bytes_.size())
      return pos_type(off_type(-1));
    setg(eback(), eback() + off_type(pos), egptr());
    return pos;
  }

 private:
  std::string bytes_;
  bool seekable_;
  size_t hidden_;
};

}  // namespace

TEST(ByteBuffer, ReadRestTakesEveryByteOnce) {
  struct Kind {
    const char* name;
    bool seekable;
    size_t hidden;
  };
  const Kind kinds[] = {{"file", true, 0}, {"pipe", false, 0}, {"growing file", true, 4097}};
  // Around the block the unknown rest is read in, and the size from which a
  // file comes in a huge page.
  const size_t sizes[] = {
      0, 1, 65535, 65536, 65537, 300000, (size_t(512) << 10) - 2, size_t(3) << 20};
  for (const Kind& kind : kinds)
    for (size_t size : sizes) {
      if (kind.hidden > size)
        continue;
      const std::string content = pattern(size);
      TestBuf buf("\xFF\xD8" + content, kind.seekable, kind.hidden);
      std::istream stream(&buf);
      ASSERT_EQ(stream.get(), 0xFF);
      ASSERT_EQ(stream.get(), 0xD8);
      const ByteBuffer kept = ByteBuffer::readRest(stream, "\xFF\xD8");
      EXPECT_EQ(std::string_view(kept), "\xFF\xD8" + content) << kind.name << ", " << size;
    }
}

TEST(ByteBuffer, MovedBufferKeepsItsBytes) {
  ByteBuffer a(std::string_view("abc"));
  ByteBuffer b(pattern(size_t(2) << 20));
  b = std::move(a);
  EXPECT_EQ(std::string_view(b), "abc");
  ByteBuffer c(std::move(b));
  EXPECT_EQ(std::string_view(c), "abc");
  EXPECT_TRUE(std::string_view(b).empty());
}

}  // namespace lumbo::codecs
