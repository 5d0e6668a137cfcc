// The X11 and shared-memory renderers on a real X server: each test starts
// its own Xvfb, opens windows through the registered factories, and checks
// what the server shows with xwd, what input reaches the handler with
// xdotool and python3-xlib, and what a window manager sees with xprop and
// xwininfo.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RendererFactory.hh"
#include "RendererX11.hh"
#include "tests/support/XvfbServer.hh"
#include "tests/support/TestTools.hh"

namespace lumbo::renderers {

using testsupport::runOnDisplay;
using testsupport::XvfbServer;

namespace {

// ---------------------------------------------------------------------------
// Pixel conversion, without a server.

// The conversion as the layout describes it, one pixel at a time.
uint32_t referencePixel(const uint8_t* rgba, const VisualLayout& l) {
  // A drop of zero or more discards low bits, and a negative drop widens the value by shifting it
  // left. With drop 3 and position 11, 0x12 becomes 2 and lands as 0x1000; with drop -2, 0xFF
  // becomes 0x3FC before it is positioned.
  auto place = [](uint8_t v, const ChannelLayout& c) {
    return (c.drop >= 0 ? uint32_t(v) >> c.drop : uint32_t(v) << -c.drop) << c.position;
  };
  uint32_t word = place(rgba[0], l.red) | place(rgba[1], l.green) | place(rgba[2], l.blue);
  // Without this flag the bits above the colours stay 0, so a depth of 24 in a 32-bit word has a
  // zero top byte.
  if (l.withAlpha)
    word |= place(rgba[3], l.alpha);
  return word;
}

// Builds an RGBA image purely from the coordinates, so a test can rebuild the expected picture
// from its size alone. The channels follow different formulas, so swapped channels or shifted rows
// show up. Values wrap modulo 256; pixel (3, 1) is 22, 6, 13, 252.
std::vector<uint8_t> patternBuffer(int width, int height) {
  // The first factor is widened so that the whole product is computed in size_t.
  std::vector<uint8_t> rgba(size_t(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
      p[0] = uint8_t(x * 7 + y);
      p[1] = uint8_t((y * 5) ^ x);
      p[2] = uint8_t((x + y) * 3 + 1);
      p[3] = uint8_t(255 - x);
    }
  return rgba;
}

// Reads one destination pixel of up to four bytes; bytes that are not read leave zeros in the
// word.
uint32_t readWord(const uint8_t* p, int bytes) {
  uint32_t word = 0;
  std::memcpy(&word, p, size_t(bytes));  // machine order, as written
  // A packed 24-bit pixel is put together with the lowest byte first whatever the host's order: 56
  // 34 12 reads as 0x123456.
  if (bytes == 3)
    word = uint32_t(p[0] | p[1] << 8 | p[2] << 16);
  return word;
}

// Converts a rectangle inside the pattern for each visual, then checks each pixel of the image:
// inside against referencePixel, outside against the fill value.
TEST(ConvertToVisual, EveryLayoutAndDepthMatchesTheChannelRule) {
  struct Case {
    const char* name;
    // The masks alone do not settle the layout: the first two cases share theirs and differ only
    // in depth, which decides whether alpha is stored.
    unsigned long red, green, blue;
    int depth, bitsPerPixel;
  } cases[] = {
      {"xrgb 24 in 32", 0xFF0000, 0xFF00, 0xFF, 24, 32},
      {"argb 32", 0xFF0000, 0xFF00, 0xFF, 32, 32},
      {"xbgr 24 in 32", 0xFF, 0xFF00, 0xFF0000, 24, 32},
      {"abgr 32", 0xFF, 0xFF00, 0xFF0000, 32, 32},
      {"rgb 24 packed", 0xFF0000, 0xFF00, 0xFF, 24, 24},
      {"5-6-5", 0xF800, 0x7E0, 0x1F, 16, 16},
      {"5-5-5", 0x7C00, 0x3E0, 0x1F, 15, 16},
      {"10-10-10", 0x3FF00000, 0xFFC00, 0x3FF, 30, 32},
      {"3-3-2", 0xE0, 0x1C, 0x3, 8, 8},
  };
  // The converted region starts at (3, 1) and measures w - 5 by h - 2, that is 32 by 3 pixels:
  // columns 3 to 34 and rows 1 to 3.
  const int w = 37, h = 5;
  const std::vector<uint8_t> rgba = patternBuffer(w, h);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VisualLayout layout = layoutFromMasks(c.red, c.green, c.blue, c.depth);
    const int bytes = c.bitsPerPixel / 8;
    // The three extra bytes make the stride differ from the row's pixel bytes, for example 151
    // instead of 148 at 32 bits. Code that derives the row step from the width, or expects each
    // row to start on a word boundary, fails here.
    const size_t stride = size_t(w) * bytes + 3;  // padded rows
    std::vector<uint8_t> out(stride * h, 0xAB);
    // A region off the origin: the rest must stay untouched.
    convertToVisual(rgba.data(), size_t(w) * 4, 3, 1, w - 5, h - 2, c.bitsPerPixel, out.data(),
                    stride, layout);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* at = &out[y * stride + size_t(x) * bytes];
        // The limits follow from the call above: 3 + (w - 5) is w - 2, and 1 + (h - 2) is h - 1.
        const bool inside = x >= 3 && x < w - 2 && y >= 1 && y < h - 1;
        if (!inside) {
          for (int b = 0; b < bytes; ++b)
            ASSERT_EQ(0xAB, at[b]) << "outside the region at " << x << "," << y;
          continue;
        }
        // Source and destination use the same x and y: the region keeps its place in the output
        // instead of moving to the output's origin.
        uint32_t want = referencePixel(&rgba[(size_t(y) * w + x) * 4], layout);
        // Bits beyond the pixel's size are cut off, 0xFFFF being kept for two bytes. Four bytes
        // must skip this, because shifting a 32-bit value by 32 is undefined.
        if (bytes < 4)
          want &= (1u << (8 * bytes)) - 1;
        ASSERT_EQ(want, readWord(at, bytes)) << "at " << x << "," << y;
      }
  }
}

// Literal expected values guard against a mistake that the converter and referencePixel might
// share.
TEST(ConvertToVisual, KnownValuesForTheCommonLayouts) {
  const uint8_t pixel[4] = {0x12, 0x34, 0x56, 0x78};
  uint8_t out[4];
  convertToVisual(pixel, 4, 0, 0, 1, 1, 32, out, 4, layoutFromMasks(0xFF0000, 0xFF00, 0xFF, 24));
  EXPECT_EQ(0x00123456u, readWord(out, 4));
  // The masks are those of the call before; only the depth of 32 brings the alpha byte 0x78 into
  // the top of the word.
  convertToVisual(pixel, 4, 0, 0, 1, 1, 32, out, 4, layoutFromMasks(0xFF0000, 0xFF00, 0xFF, 32));
  EXPECT_EQ(0x78123456u, readWord(out, 4));
  // The channels shrink to 2, 13 and 10, which makes the word 0x11AA.
  convertToVisual(pixel, 4, 0, 0, 1, 1, 16, out, 2, layoutFromMasks(0xF800, 0x7E0, 0x1F, 16));
  EXPECT_EQ((0x12u >> 3) << 11 | (0x34u >> 2) << 5 | 0x56u >> 3, readWord(out, 2));
}

// Whole steps of 48 dpi count half a unit each: 144 holds three and gives 1.5, while 95 holds only
// one and gives 0.5. Below 48 there is no whole step, and the result is 1 instead of 0.
TEST(DisplayScale, HalfStepsOf48DpiAndOneBelow48) {
  EXPECT_EQ(1.0f, scaleForDpi(96));
  EXPECT_EQ(1.5f, scaleForDpi(144));
  EXPECT_EQ(2.0f, scaleForDpi(192));
  EXPECT_EQ(0.5f, scaleForDpi(95));
  EXPECT_EQ(1.0f, scaleForDpi(47)) << "a scale of 0 could size no window";
  EXPECT_EQ(1.0f, scaleForDpi(0));
}

// ---------------------------------------------------------------------------
// Windows on Xvfb.

struct Recorder : EventHandler {
  // Events are copied in arrival order, so they outlive the callback. Tests clear the list after
  // settling, to drop what mapping the window produced.
  std::vector<InputEvent> inputs;
  struct Frame {
    int x, y;
    unsigned w, h;
  };
  std::vector<Frame> frames;
  // Counted rather than flagged, so that a request delivered twice is noticed.
  int closeRequests = 0;
  void input(Renderer*, const InputEvent& e) override { inputs.push_back(e); }
  void frame(Renderer*, int x, int y, unsigned w, unsigned h, bool) override {
    frames.push_back({x, y, w, h});
  }
  void shouldClose(Renderer*) override { ++closeRequests; }
};

// The pixels of a window as the server holds them, read with xwd.
struct ServerImage {
  int width = 0, height = 0, depth = 0, bitsPerPixel = 0;
  std::vector<uint32_t> pixels;
  // Decodes an xwd dump: a header of 32-bit fields, a colour table, then the rows of pixels. Each
  // pixel becomes one number with the visual's own bit layout, which makes the result independent
  // of the server's byte order. Returns false for a dump that is too short or has less than one
  // byte per pixel.
  bool read(const std::string& xwd) {
    // Header fields are stored with the most significant byte first, so they are assembled by hand
    // instead of being read in host order.
    auto field = [&](int i) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(xwd.data()) + 4 * i;
      return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    };
    // The fixed part of the header is 25 fields of 4 bytes. This check has to come before the
    // first call of field.
    if (xwd.size() < 100)
      return false;
    // The header size is taken from the dump because the window's name follows the fixed fields
    // and makes it vary.
    const uint32_t headerSize = field(0), byteOrder = field(7), bytesPerLine = field(12);
    depth = int(field(3));
    width = int(field(4));
    height = int(field(5));
    bitsPerPixel = int(field(11));
    // Field 19 is the number of colour table entries, 12 bytes each, which lie between the header
    // and the pixels.
    const size_t start = headerSize + size_t(field(19)) * 12;
    const int bytes = bitsPerPixel / 8;
    if (bytes < 1 || xwd.size() < start + size_t(bytesPerLine) * height)
      return false;
    pixels.resize(size_t(width) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // Rows are stepped by the dump's own line length, since they may end in padding.
        const uint8_t* p =
            reinterpret_cast<const uint8_t*>(xwd.data()) + start + y * bytesPerLine + x * bytes;
        uint32_t v = 0;
        // Byte order 0 means least significant first: 56 34 12 00 becomes 0x00123456. Otherwise
        // the first byte gets the highest shift.
        for (int b = 0; b < bytes; ++b)
          v |= byteOrder == 0 ? uint32_t(p[b]) << (8 * b) : uint32_t(p[b]) << (8 * (bytes - 1 - b));
        pixels[size_t(y) * width + x] = v;
      }
    return true;
  }
};

// Gives each test a private X server and a root renderer connected to it. A test calls connect
// first, then opens windows, and deletes them itself before TearDown takes down the root and the
// server. All windows report to the one recorder, so its counts cover every window of the test.
class XServerTest : public ::testing::Test {
 protected:
  // Starts Xvfb and connects a root renderer of the named factory.
  void connect(const char* renderer, const std::string& screen = "1024x768x24", int dpi = 96,
               const std::vector<std::string>& extra = {}, const std::string& user = "",
               const std::string& group = "") {
    server = std::make_unique<XvfbServer>(screen, dpi, extra, user, group);
    ASSERT_TRUE(server->running()) << server->failure();
    // Set before init, which is passed no display name. The final 1 replaces the value left by an
    // earlier connect.
    setenv("DISPLAY", server->display().c_str(), 1);
    RendererFactory* factory = RendererFactory::lookup(renderer);
    ASSERT_NE(nullptr, factory);
    root.reset(factory->create());
    ASSERT_TRUE(root->init(nullptr, nullptr));
  }

  // The renderer must be torn down while its server still answers, because Xlib by default ends
  // the process when the connection breaks.
  void TearDown() override {
    root.reset();  // before the server goes
    server.reset();
  }

  // Position and size are logical pixels; the device buffer is larger or smaller by the display's
  // scale. The caller owns the window and must delete it. The downcast holds because the tests
  // connect only with the "x11" and "xshm" factories.
  RendererX11* openWindow(int x, int y, int w, int h, bool argb = false) {
    Renderer* window = root->createWindow(x, y, w, h, argb);
    EXPECT_NE(nullptr, window);
    window->setEventHandler(&recorder);
    return static_cast<RendererX11*>(window);
  }

  // Runs loop passes until `done` holds or a few seconds have gone.
  bool pump(const std::function<bool()>& done, int seconds = 5) {
    // A steady clock keeps the limit independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      // A pass runs before the condition is first checked, so what is already queued gets handled
      // even if the condition held from the start.
      root->runLoop(0.02);
      if (done())
        return true;
    }
    return false;
  }

  // Runs loop passes for a moment so that the server's answers are handled.
  void settle() {
    // For cases with no condition to wait for, including those that must show that nothing more
    // arrives. Each of the ten passes is asked to take at most 0.02 seconds.
    for (int i = 0; i < 10; ++i)
      root->runLoop(0.02);
  }

  // The event loop stands still while the command runs, so events it causes are handled only by a
  // later pump or settle.
  std::string shell(const std::string& command, int* status = nullptr) {
    return runOnDisplay(server->display(), command, status);
  }

  // The second X client of tests/renderers/xsend.py.
  static std::string xsend(const std::string& arguments) {
    // LUMBO_XSEND is a string literal that the compiler joins with the spaces around it.
    return std::string(testsupport::kPython) + " " LUMBO_XSEND " " + arguments;
  }

  static std::string hex(unsigned long id) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", id);
    return text;
  }

  // Fills the window's device buffer with the test pattern and shows it.
  void drawPattern(RendererX11* window, unsigned logicalWidth, unsigned logicalHeight) {
    // The copy covers device pixels while update takes logical ones: a window of 80 by 60 at scale
    // 1.5 has a buffer of 120 by 90.
    const std::vector<uint8_t> pattern = patternBuffer(window->getWidth(), window->getHeight());
    std::memcpy(window->getPixels(), pattern.data(), pattern.size());
    window->update(0, 0, logicalWidth, logicalHeight);
  }

  // Fetches the window with xwd and compares each pixel with the pattern rebuilt at the same size.
  // The expected depth selects how the four pattern bytes are packed into the wanted number.
  void expectPatternOnScreen(RendererX11* window, int expectedDepth) {
    int status = -1;
    const std::string xwd = shell("/usr/bin/xwd -silent -id " + hex(window->windowId()), &status);
    ASSERT_EQ(0, status);
    ServerImage shot;
    ASSERT_TRUE(shot.read(xwd));
    // A size mismatch stops the check here; otherwise the pattern would be built for another width
    // and nearly every pixel would be reported.
    ASSERT_EQ(window->getWidth(), shot.width);
    ASSERT_EQ(window->getHeight(), shot.height);
    ASSERT_EQ(expectedDepth, shot.depth);
    const std::vector<uint8_t> pattern = patternBuffer(shot.width, shot.height);
    long wrong = 0;
    for (int i = 0; i < shot.width * shot.height; ++i) {
      const uint8_t* p = &pattern[size_t(i) * 4];
      // 16: 5-6-5; 24: red, green, blue; 32: alpha on top of them.
      const uint32_t want = expectedDepth == 16
                                ? uint32_t((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3)
                                : uint32_t(p[0] << 16 | p[1] << 8 | p[2]) |
                                      (expectedDepth == 32 ? uint32_t(p[3]) << 24 : 0);
      // At depth 24 the top byte of a 32-bit pixel carries no colour and is left out of the
      // comparison.
      const uint32_t mask = expectedDepth == 16   ? 0xFFFF
                            : expectedDepth == 32 ? 0xFFFFFFFF
                                                  : 0xFFFFFF;
      // The counter rises on each mismatch, but only the first three are described, which keeps a
      // wholly wrong picture from flooding the log.
      if ((shot.pixels[size_t(i)] & mask) != want && wrong++ < 3)
        ADD_FAILURE() << "pixel " << i % shot.width << "," << i / shot.width << ": "
                      << hex(shot.pixels[size_t(i)] & mask) << " instead of " << hex(want);
    }
    EXPECT_EQ(0, wrong) << "pixels differing from the pattern";
  }

  // Declared before root, so that plain member destruction also releases the renderer first.
  std::unique_ptr<XvfbServer> server;
  std::unique_ptr<Renderer> root;
  Recorder recorder;
};

struct ScreenCase {
  const char* renderer;
  int dpi;
  const char* screen;
  // The expected result for the dpi above, not an input to the renderer.
  float scale;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ScreenCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const ScreenCase& c, std::ostream* out) {
  *out << c.renderer << " at " << c.dpi << " dpi on " << c.screen;
}

class WindowPixels : public XServerTest, public ::testing::WithParamInterface<ScreenCase> {};

// Checks a full update first, then clears the buffer and updates a part of it, so that old and new
// contents tell apart what was sent.
TEST_P(WindowPixels, ScreenshotEqualsTheBufferAtTheDisplayScale) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/Xvfb");
  LUMBO_REQUIRE_TOOLS("/usr/bin/xwd");
  const ScreenCase c = GetParam();
  connect(c.renderer, c.screen, c.dpi);
  RendererX11* window = openWindow(10, 20, 80, 60);
  ASSERT_NE(nullptr, window);
  EXPECT_EQ(c.scale, window->getScale());
  EXPECT_EQ(int(80 * c.scale), window->getWidth());
  EXPECT_EQ(int(60 * c.scale), window->getHeight());
  window->setHidden(false);
  drawPattern(window, 80, 60);
  // The depth is the last part of the screen string; "x16" occurs in "800x600x16" but not in
  // "1024x768x24".
  const int depth = std::strstr(c.screen, "x16") ? 16 : 24;
  expectPatternOnScreen(window, depth);

  // A partial update changes only its region (device rectangle 8x4 at
  // logical (4, 2)).
  std::memset(window->getPixels(), 0, window->getBufferSize());
  // The whole buffer is zero by now, but the screen still shows the pattern wherever this update
  // does not reach.
  window->update(4, 2, 8, 4);
  ServerImage shot;
  ASSERT_TRUE(shot.read(shell("/usr/bin/xwd -silent -id " + hex(window->windowId()))));
  // At scale 1.5 the region covers columns 6 to 17 and rows 3 to 8, with x1 = 18 and y1 = 9 just
  // past it.
  const int x0 = int(4 * c.scale), y0 = int(2 * c.scale);
  const int x1 = x0 + int(8 * c.scale), y1 = y0 + int(4 * c.scale);
  // The first and last pixels inside must be cleared, while the diagonal neighbour and the one
  // right of the top row keep the pattern. An edge off by one fails one of these.
  EXPECT_EQ(0u, shot.pixels[size_t(y0) * shot.width + x0]);
  EXPECT_EQ(0u, shot.pixels[size_t(y1 - 1) * shot.width + x1 - 1]);
  EXPECT_NE(0u, shot.pixels[size_t(y1) * shot.width + x1]) << "outside the region";
  EXPECT_NE(0u, shot.pixels[size_t(y0) * shot.width + x1]) << "outside the region";
  delete window;
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowPixels,
                         ::testing::Values(ScreenCase{"x11", 96, "1024x768x24", 1.0f},
                                           ScreenCase{"xshm", 96, "1024x768x24", 1.0f},
                                           ScreenCase{"x11", 144, "1024x768x24", 1.5f},
                                           ScreenCase{"xshm", 144, "1024x768x24", 1.5f},
                                           ScreenCase{"x11", 192, "1024x768x24", 2.0f},
                                           ScreenCase{"xshm", 192, "1024x768x24", 2.0f},
                                           ScreenCase{"x11", 96, "800x600x16", 1.0f},
                                           ScreenCase{"xshm", 96, "800x600x16", 1.0f}),
                         [](const ::testing::TestParamInfo<ScreenCase>& info) {
                           // Yields names such as x11_144dpi_24bit. GoogleTest needs them unique
                           // and made of letters, digits and underscores.
                           return std::string(info.param.renderer) + "_" +
                                  std::to_string(info.param.dpi) + "dpi_" +
                                  (std::strstr(info.param.screen, "x16") ? "16bit" : "24bit");
                         });

TEST_F(XServerTest, WindowWithAlphaKeepsTheAlphaChannel) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/Xvfb");
  LUMBO_REQUIRE_TOOLS("/usr/bin/xwd");
  for (const char* renderer : {"x11", "xshm"}) {
    SCOPED_TRACE(renderer);
    connect(renderer);
    RendererX11* window = openWindow(0, 0, 40, 30, true);
    window->setHidden(false);
    drawPattern(window, 40, 30);
    expectPatternOnScreen(window, 32);
    delete window;
    // Both are released inside the loop, root first. connect replaces the server before the root,
    // so a root left over from the previous round would lose its server while still connected.
    root.reset();
    server.reset();
  }
}

// Finds the segment by its size in the system-wide table, then checks its permissions.
TEST_F(XServerTest, SharedSegmentIsPrivateToTheUser) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/Xvfb");
  LUMBO_REQUIRE_TOOLS("/usr/bin/ipcs");
  connect("xshm");
  // The unusual size gives 22140 bytes at scale 1, which is unlikely to match a segment of another
  // program.
  RendererX11* window = openWindow(0, 0, 123, 45);
  window->setHidden(false);
  // Drawing comes before the listing so that the window's image has been put to use by then.
  drawPattern(window, 123, 45);
  // The segment is as large as the window's image: 123 pixels of 4 bytes
  // in each of 45 rows.
  const std::string table = runOnDisplay(server->display(), "/usr/bin/ipcs -m");
  const std::string size = std::to_string(123 * 4 * 45);
  bool found = false;
  size_t at = 0;
  // Each round starts at a newline and reads the line after it, so the very first line is skipped.
  while ((at = table.find('\n', at)) != std::string::npos) {
    const size_t end = table.find('\n', at + 1);
    const std::string line = table.substr(at + 1, end == std::string::npos ? end : end - at - 1);
    // Steps past the newline just found; without this the search would find it again forever.
    at += 1;
    char key[32], owner[64], perms[16];
    unsigned long id = 0, bytes = 0;
    // The widths leave room for the terminating zero in each array. Headings and blank lines do
    // not give all five conversions and are passed over.
    if (std::sscanf(line.c_str(), "%31s %lu %63s %15s %lu", key, &id, owner, perms, &bytes) == 5 &&
        std::to_string(bytes) == size) {
      // Read and write for the owner, nothing for group or others.
      EXPECT_STREQ("600", perms) << line;
      found = true;
    }
  }
  EXPECT_TRUE(found) << "no segment of " << size << " bytes in:\n" << table;
  delete window;
}

TEST_F(XServerTest, ServerWithoutSharedMemoryShowsTheWindowThroughThePlainPath) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/Xvfb");
  LUMBO_REQUIRE_TOOLS("/usr/bin/xwd");
  // The server is started with the extension switched off, so the "xshm" renderer has to manage
  // without it.
  connect("xshm", "1024x768x24", 96, {"-extension", "MIT-SHM"});
  RendererX11* window = openWindow(0, 0, 64, 32);
  window->setHidden(false);
  drawPattern(window, 64, 32);
  expectPatternOnScreen(window, 24);
  delete window;
}

TEST_F(XServerTest, ServerRefusingOurSegmentShowsTheWindowThroughThePlainPath) {
  // A server running as another user cannot attach a segment only we may
  // use; the refusal must not end the process.
  LUMBO_REQUIRE_TOOLS("/usr/bin/Xvfb");
  LUMBO_REQUIRE_TOOLS("/usr/bin/xwd");
  LUMBO_REQUIRE_TOOLS("/usr/bin/setpriv");
  // Only root may start a process under another user's identity.
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to start the server as another user";
  connect("xshm", "1024x768x24", 96, {}, "nobody", "nogroup");
  RendererX11* window = openWindow(0, 0, 64, 32);
  window->setHidden(false);
  testing::internal::CaptureStderr();
  drawPattern(window, 64, 32);
  // The second draw shows that the failed attach is remembered: another attempt would print the
  // message again and break the exact comparison below.
  drawPattern(window, 64, 32);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ("XShmAttach failed!\n", errors) << "reported once, then the plain path";
  expectPatternOnScreen(window, 24);
  delete window;
}

TEST_F(XServerTest, ExposedWindowIsRedrawnFromTheBuffer) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/Xvfb");
  LUMBO_REQUIRE_TOOLS("/usr/bin/xwd");
  for (const char* renderer : {"x11", "xshm"}) {
    SCOPED_TRACE(renderer);
    connect(renderer);
    RendererX11* window = openWindow(0, 0, 64, 32);
    window->setHidden(false);
    drawPattern(window, 64, 32);
    // Unmapping loses the contents (no backing store); mapping again
    // exposes the window and the loop redraws it.
    window->setHidden(true);
    window->setHidden(false);
    // No update is called after the window returns, so the picture can only come from the
    // renderer's handling of the exposure.
    settle();
    expectPatternOnScreen(window, 24);
    delete window;
    root.reset();
    server.reset();
  }
}

TEST_F(XServerTest, PointerAndKeysReachTheHandlerInLogicalPixels) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/Xvfb");
  LUMBO_REQUIRE_TOOLS("/usr/bin/xdotool");
  LUMBO_REQUIRE_TOOLS(testsupport::kPython);
  connect("xshm", "1024x768x24", 144);
  RendererX11* window = openWindow(0, 0, 400, 300);
  window->setHidden(false);
  const std::string id = std::to_string(window->windowId());
  settle();
  // Mapping the window may already have produced pointer events, which would spoil the counts
  // below.
  recorder.inputs.clear();

  int status = -1;
  shell("/usr/bin/xdotool mousemove --window " + id + " 300 150 click 1", &status);
  ASSERT_EQ(0, status);
  auto count = [&](int type) {
    int n = 0;
    for (const InputEvent& e : recorder.inputs)
      n += e.type == type;
    return n;
  };
  // The release is the last event of the click, and X delivers events in order, so the move and
  // the press have been recorded once it is there.
  ASSERT_TRUE(pump([&] { return count(InputButtonRelease) == 1; }));
  ASSERT_GE(count(InputPointerMove), 1);
  const InputEvent* move = nullptr;
  // Ends with the last move, the one at the target. The pointer refers into the recorder's vector
  // and holds only while no further loop pass adds to it.
  for (const InputEvent& e : recorder.inputs)
    if (e.type == InputPointerMove)
      move = &e;
  EXPECT_EQ(200, move->x) << "device 300 at scale 1.5";
  EXPECT_EQ(100, move->y);
  for (const InputEvent& e : recorder.inputs)
    if (e.type == InputButtonPress || e.type == InputButtonRelease) {
      EXPECT_EQ(1, e.button);
      EXPECT_EQ(200, e.x);
      EXPECT_EQ(100, e.y);
    }
  EXPECT_EQ(1, count(InputButtonPress));

  // Keys: plain ASCII with shift, and a key whose text is two bytes of
  // UTF-8, put on a spare key code first as a keyboard layout would have it.
  shell(xsend("map-keys"), &status);
  ASSERT_EQ(0, status);
  // Lets the renderer take in the changed key map before any key is pressed.
  settle();
  recorder.inputs.clear();
  // Without a window manager nothing gives the window the keyboard focus, so it is set explicitly.
  shell("/usr/bin/xdotool windowfocus --sync " + id + " key a shift+b eacute", &status);
  ASSERT_EQ(0, status);
  // Four releases are expected: a, shift, b and eacute.
  ASSERT_TRUE(pump([&] { return count(InputKeyRelease) >= 4; }));
  std::string typed;
  std::vector<int> symbols;
  for (const InputEvent& e : recorder.inputs)
    if (e.type == InputKeyPress && e.text[0]) {
      // The text may fill all four bytes without a terminating zero, so its length is bounded. The
      // press of shift alone has no text and was filtered out above.
      typed += std::string(e.text, strnlen(e.text, 4));
      symbols.push_back(e.keycode);
      EXPECT_EQ(0, e.x);
      EXPECT_EQ(0, e.y);
    }
  EXPECT_EQ("aB\xC3\xA9", typed);
  // The keycode field carries the key symbol after shift is applied, hence the capital B; for é
  // the symbol equals its Latin-1 code.
  EXPECT_EQ((std::vector<int>{'a', 'B', 0xE9}), symbols) << "key symbols";
  delete window;
}

TEST_F(XServerTest, QueuedConfigureEventsGiveOneFrameWithTheLastGeometry) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/Xvfb");
  connect("x11", "1024x768x24", 192);
  RendererX11* window = openWindow(0, 0, 100, 50);
  window->setHidden(false);
  settle();
  recorder.frames.clear();
  window->resizeWindow(110, 60);
  window->resizeWindow(120, 70);
  window->resizeWindow(130, 80);
  // Waits until the server has carried out all three resizes, so their events are there before the
  // single pass. False keeps the queued events instead of discarding them.
  XSync(window->connection(), False);
  root->runLoop(0.01);
  ASSERT_EQ(1u, recorder.frames.size());
  // A frame for each event would give three entries, and using the first event would give 110.
  EXPECT_EQ(130u, recorder.frames[0].w) << "logical: device 260 at scale 2";
  EXPECT_EQ(80u, recorder.frames[0].h);
  delete window;
}

TEST_F(XServerTest, DeleteRequestAsksTheHandlerAndUnknownEventsAreReported) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/Xvfb");
  LUMBO_REQUIRE_TOOLS(testsupport::kPython);
  connect("xshm");
  RendererX11* window = openWindow(0, 0, 50, 50);
  window->setHidden(false);
  settle();
  // WM_DELETE_WINDOW as a window manager sends it, then an event type the
  // renderer has no use for.
  int status = -1;
  const std::string id = std::to_string(window->windowId());
  std::string out = shell(xsend("delete " + id) + " 2>&1", &status);
  ASSERT_EQ(0, status) << out;
  out = shell(xsend("property " + id) + " 2>&1", &status);
  ASSERT_EQ(0, status) << out;
  // Capturing can start after the messages were sent, because the renderer reads them only when
  // the loop runs.
  testing::internal::CaptureStderr();
  const bool asked = pump([&] { return recorder.closeRequests == 1; });
  // More passes after the request let the second event be handled and would reveal a repeated
  // close request.
  settle();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(asked);
  EXPECT_EQ(1, recorder.closeRequests);
  // 28 is PropertyNotify in the X protocol.
  EXPECT_NE(std::string::npos, errors.find("unhandled X event: 28")) << errors;
  // The window stays until its owner closes it.
  EXPECT_EQ(
      0, runOnDisplay(server->display(),
                      "/usr/bin/xwininfo -id " + hex(window->windowId()) + " >/dev/null", &status)
             .size());
  // xwininfo succeeds only for a window the server still knows.
  EXPECT_EQ(0, status);
  delete window;
}

// X protocol errors, counted instead of ending the process.
int xErrors = 0;
// Stands in for Xlib's default handler, which exits on a protocol error. Xlib takes a plain
// function pointer, so the count has to be a global.
int countXError(Display*, XErrorEvent*) {
  ++xErrors;
  return 0;
}

TEST_F(XServerTest, WindowDestroyedFromOutsideAsksTheHandlerAndIsLeftAlone) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/Xvfb");
  LUMBO_REQUIRE_TOOLS("/usr/bin/xdotool");
  connect("xshm");
  RendererX11* window = openWindow(0, 0, 50, 50);
  // A second window on the same server shows that the loss of the first does not disturb the rest.
  RendererX11* other = openWindow(60, 0, 50, 50);
  window->setHidden(false);
  other->setHidden(false);
  settle();
  int status = -1;
  const std::string out =
      shell("/usr/bin/xdotool windowclose " + hex(window->windowId()) + " 2>&1", &status);
  ASSERT_EQ(0, status) << out;
  testing::internal::CaptureStderr();
  const bool asked = pump([&] { return recorder.closeRequests == 1; });
  settle();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(asked) << "a destroyed window is a close request";
  EXPECT_EQ(1, recorder.closeRequests);
  // The destroy notice must be handled as such and not end up among the unknown events.
  EXPECT_EQ(std::string::npos, errors.find("unhandled X event")) << errors;
  // What a script may still do with its window is done without touching
  // the id the server no longer knows; the other window lives on.
  XErrorHandler previous = XSetErrorHandler(&countXError);
  xErrors = 0;
  window->setTitle("gone");
  window->move(5, 5);
  window->resizeWindow(20, 20);
  window->resizeMinMax(10, 10, 100, 100);
  window->setDecoration(false);
  window->setFloating(true);
  window->grabPointer(true);
  window->setHidden(true);
  drawPattern(window, 50, 50);
  delete window;
  other->setTitle("still here");
  drawPattern(other, 50, 50);
  // Errors arrive later than the requests that cause them. This collects them while the counting
  // handler is installed; after it is restored, a late one could end the process. It goes through
  // the other window because the first is already deleted.
  XSync(other->connection(), False);
  XSetErrorHandler(previous);
  EXPECT_EQ(0, xErrors);
  expectPatternOnScreen(other, 24);
  delete other;
}

// X refuses a pointer grab on a window that is not viewable, so the request has to be kept until
// the map. A second client reports the grab, since it sees what the server actually holds.
TEST_F(XServerTest, PointerGrabOnAnUnmappedWindowWaitsForTheMap) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/Xvfb");
  LUMBO_REQUIRE_TOOLS(testsupport::kPython);
  connect("x11");
  RendererX11* window = openWindow(0, 0, 50, 50);
  testing::internal::CaptureStderr();
  window->grabPointer(true);  // not viewable yet
  const std::string refused = testing::internal::GetCapturedStderr();
  EXPECT_EQ("", refused) << "a pending grab is no failure";
  EXPECT_EQ("0\n", shell(xsend("grab-status"))) << "the pointer is still free";
  window->setHidden(false);
  settle();  // MapNotify retries the grab
  EXPECT_EQ("1\n", shell(xsend("grab-status"))) << "grabbed once mapped";
  window->grabPointer(false);
  // The release must have reached the server before the other client asks.
  XSync(window->connection(), False);
  EXPECT_EQ("0\n", shell(xsend("grab-status")));
  delete window;
}

// Window-manager behaviour under openbox.
class WindowManagerTest : public XServerTest {
 protected:
  void startWindowManager() {
    LUMBO_REQUIRE_TOOLS("/usr/bin/openbox");
    LUMBO_REQUIRE_TOOLS("/usr/bin/xprop");
    LUMBO_REQUIRE_TOOLS("/usr/bin/xwininfo");
    wmPid = fork();
    if (wmPid == 0) {
      setenv("DISPLAY", server->display().c_str(), 1);
      // The argument list ends in a null that must have pointer type, because variadic arguments
      // are not converted.
      execl("/usr/bin/openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      // Reached only if exec fails. _exit leaves without running the exit handlers the child
      // inherited from the test process.
      _exit(127);
    }
    // Ready once it has claimed the screen.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // Set once its start-up is through, after it claimed the screen.
      if (shell("/usr/bin/xprop -root _NET_WORKAREA").find("=") != std::string::npos)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // This ends only the helper, so the calling test has to check for the failure itself.
    FAIL() << "openbox did not start";
  }
  void TearDown() override {
    root.reset();
    // The pid stays -1 if no manager was started, and kill with -1 would signal every process the
    // user may signal.
    if (wmPid > 0) {
      kill(wmPid, SIGTERM);
      // Reaps the child and makes sure it is gone before its server is stopped.
      waitpid(wmPid, nullptr, 0);
    }
    server.reset();
  }
  // xprop prints an equals sign only when the property has a value, which is what callers look
  // for.
  std::string property(RendererX11* window, const std::string& name) {
    return shell("/usr/bin/xprop -id " + hex(window->windowId()) + " " + name);
  }
  pid_t wmPid = -1;
};

TEST_F(WindowManagerTest, TitleDecorationMoveAndFloating) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/Xvfb");
  connect("xshm");
  startWindowManager();
  // A failure or skip inside the helpers only returns from them, so the test must stop here
  // itself.
  if (HasFatalFailure() || IsSkipped())
    return;
  RendererX11* window = openWindow(0, 0, 200, 100);
  window->setTitle("Übersicht – lumbo");
  window->setDecoration(false);
  window->setHidden(false);
  // Managed once the manager has put a frame around it. A window mapped
  // while the manager is still taking over the screen may be missed by it:
  // mapped again, it is asked for as any new window is.
  auto managed = [&] {
    return property(window, "_NET_FRAME_EXTENTS").find("=") != std::string::npos;
  };
  // Up to three rounds of five seconds each; hiding and showing again sends a new map request for
  // the manager to act on.
  for (int attempt = 0; attempt < 3 && !pump(managed, 5); ++attempt) {
    window->setHidden(true);
    settle();
    window->setHidden(false);
  }
  ASSERT_TRUE(managed());
  EXPECT_NE(std::string::npos, property(window, "_NET_WM_NAME").find("\"Übersicht – lumbo\""));
  // Only the ASCII part is compared, as the first letter may be stored or printed in another
  // encoding here.
  EXPECT_NE(std::string::npos, property(window, "WM_NAME").find("bersicht"));
  // The flag 2 says that the decorations field is valid, and the third value, 0, asks for none.
  EXPECT_NE(std::string::npos, property(window, "_MOTIF_WM_HINTS").find("0x2, 0x0, 0x0, 0x0, 0x0"));

  // move places the client area, the frame extents taken off.
  window->move(100, 50);
  XSync(window->connection(), False);
  // The manager carries out the move in its own time, so the position is queried again until it
  // fits. The newline in each pattern keeps 100 from matching 1000.
  ASSERT_TRUE(pump([&] {
    const std::string info = shell("/usr/bin/xwininfo -id " + hex(window->windowId()));
    return info.find("Absolute upper-left X:  100\n") != std::string::npos &&
           info.find("Absolute upper-left Y:  50\n") != std::string::npos;
  })) << shell("/usr/bin/xwininfo -id " + hex(window->windowId()));

  // A floating window is left alone by the manager: no frame, child of root.
  RendererX11* floating = openWindow(300, 300, 40, 40);
  // Set before the window is shown, since a manager takes charge of a window when it is mapped.
  floating->setFloating(true);
  floating->setHidden(false);
  settle();
  const std::string tree = shell("/usr/bin/xwininfo -tree -id " + hex(floating->windowId()));
  EXPECT_NE(std::string::npos, tree.find("(the root window)")) << tree;
  EXPECT_EQ(std::string::npos, property(floating, "_NET_FRAME_EXTENTS").find("="));
  delete floating;
  delete window;
}

}  // namespace

}  // namespace lumbo::renderers
