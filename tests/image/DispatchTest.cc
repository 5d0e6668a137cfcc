// dispatchByPixelType: which member runs for each samples/bits pair, and
// that the member visits only bytes inside the rows.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "image/ImageIterator.hh"

namespace lumbo {

namespace {

// Turns the iterator type a member was instantiated with into text that can be compared. A type
// not listed gives "?", which matches no expected name.
template <typename T>
const char* iteratorName() {
  if (std::is_same<T, rgb_iterator>::value)
    return "rgb";
  if (std::is_same<T, rgb16_iterator>::value)
    return "rgb16";
  if (std::is_same<T, rgba_iterator>::value)
    return "rgba";
  if (std::is_same<T, gray_iterator>::value)
    return "gray";
  if (std::is_same<T, gray16_iterator>::value)
    return "gray16";
  if (std::is_same<T, bit_iterator<1u>>::value)
    return "bit1";
  if (std::is_same<T, bit_iterator<2u>>::value)
    return "bit2";
  if (std::is_same<T, bit_iterator<4u>>::value)
    return "bit4";
  return "?";
}

// dispatchByPixelType takes the class template itself and instantiates it with the iterator it
// selects, so T reveals the choice.
template <typename T>
struct whichIterator_template {
  std::string operator()(Image&) { return iteratorName<T>(); }
};

// Arguments pass through unchanged, references included.
template <typename T>
struct countCalls_template {
  void operator()(Image&, int& calls, const std::string& tag) {
    ++calls;
    EXPECT_EQ(tag, "tag");
  }
};

// Reads and rewrites every pixel of every row: under AddressSanitizer this
// proves the walk stays inside an exactly sized buffer.
template <typename T>
struct touchAll_template {
  long operator()(Image& image) {
    long sum = 0;
    for (int y = 0; y < image.height; ++y) {
      // A new iterator is placed at the start of each row. Running on from the previous row would
      // go wrong for 13 one-bit pixels, whose 2-byte rows end in three unused bits.
      T it(image);
      it.at(0, y);
      for (int x = 0; x < image.width; ++x, ++it) {
        const auto v = *it;
        it.set(v);
        // White has a nonzero luminance, so each pixel adds 1 and the sum is the number of pixels
        // visited.
        sum += long(T::accumulator::white().luminance() != 0);
      }
    }
    return sum;
  }
};

}  // namespace

TEST(DispatchByPixelType, PicksMemberForEachLayout) {
  struct Case {
    uint16_t spp, bps;
    const char* member;
  };
  // Pairs without an iterator of their own can fall back to one for their sample size: 4 x 16 runs
  // as gray16 and 2 x 8 as gray. An empty name means that no member runs and the result is a
  // default string.
  const Case cases[] = {
      {3, 8, "rgb"},     {3, 16, "rgb16"}, {3, 32, "rgb16"}, {4, 8, "rgba"}, {4, 16, "gray16"},
      {2, 8, "gray"},    {1, 1, "bit1"},   {1, 2, "bit2"},   {1, 4, "bit4"}, {1, 8, "gray"},
      {1, 16, "gray16"}, {4, 1, "bit1"},   {2, 4, "bit4"},   {1, 32, ""},    {1, 0, ""},
      {1, 12, ""},       {3, 1, ""},       {3, 2, ""},       {3, 4, ""},     {3, 12, ""},
      {0, 8, ""},
  };
  for (const Case& c : cases) {
    // The image has no pixels: the choice depends on spp and bps alone.
    Image im;
    im.spp = c.spp;
    im.bps = c.bps;
    testing::internal::CaptureStderr();
    EXPECT_EQ(dispatchByPixelType<whichIterator_template>(im), c.member) << c.spp << "x" << c.bps;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "dispatch prints nothing";
  }
}

TEST(DispatchByPixelType, PassesArgumentsThrough) {
  Image im;
  im.spp = 1;
  im.bps = 8;
  int calls = 0;
  dispatchByPixelType<countCalls_template>(im, calls, std::string("tag"));
  EXPECT_EQ(calls, 1);
  // One sample of 32 bits selects no member, so the counter has to stay at 1.
  im.bps = 32;
  dispatchByPixelType<countCalls_template>(im, calls, std::string("tag"));
  EXPECT_EQ(calls, 1);
}

TEST(DispatchByPixelType, WalksStayInsideTheRows) {
  struct Case {
    uint16_t spp, bps;
    long visited;
  };
  // Every walk takes width steps per row whatever the sample count, so 4 x 16 also visits 65
  // positions. Pairs without a member return a zero long.
  const Case cases[] = {
      {2, 8, 13 * 5}, {4, 16, 13 * 5}, {3, 1, 0},      {3, 2, 0},
      {3, 4, 0},      {3, 16, 13 * 5}, {1, 1, 13 * 5}, {4, 8, 13 * 5},
  };
  for (const Case& c : cases) {
    Image im;
    im.spp = c.spp;
    im.bps = c.bps;
    im.resize(13, 5);
    EXPECT_EQ(dispatchByPixelType<touchAll_template>(im), c.visited) << c.spp << "x" << c.bps;
  }
}

}  // namespace lumbo
