// Renderer base: pixel buffer sizing, factories, null windows.
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "LoopTestSupport.hh"
#include "RendererFactory.hh"

namespace lumbo::renderers {

namespace {

TEST(RendererBuffer, SizesInDevicePixelsAndKeepsAnUnchangedBuffer) {
  LoopRenderer r;
  r.setScale(2.0f);
  EXPECT_TRUE(r.resizeBuffer(100, 50));
  EXPECT_EQ(200, r.getWidth());
  EXPECT_EQ(100, r.getHeight());
  EXPECT_EQ(80000u, r.getBufferSize());
  r.getPixels()[79999] = 42;  // the whole buffer is addressable
  uint8_t* before = r.getPixels();
  EXPECT_FALSE(r.resizeBuffer(100, 50));
  EXPECT_EQ(before, r.getPixels());
  EXPECT_EQ(42, r.getPixels()[79999]);
  r.setScale(1.5f);
  EXPECT_TRUE(r.resizeBuffer(3, 3));
  EXPECT_EQ(4, r.getWidth()) << "4.5 truncates";
}

TEST(RendererBuffer, RefusesSizesThatDoNotFitAndKeepsTheOldBuffer) {
  LoopRenderer r;
  ASSERT_TRUE(r.resizeBuffer(10, 10));
  uint8_t* before = r.getPixels();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(r.resizeBuffer(std::numeric_limits<unsigned>::max(), 2));
  r.setScale(1e30f);
  EXPECT_FALSE(r.resizeBuffer(1000, 1000));
  r.setScale(1.0f);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer aborts on such a request instead of failing it
  // Fits in size_t but not in memory: realloc fails.
  EXPECT_FALSE(r.resizeBuffer(2000000000u, 2000000000u));
#endif
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, messages.find("warning: resizeBuffer"));
  EXPECT_EQ(before, r.getPixels());
  EXPECT_EQ(10, r.getWidth());
  EXPECT_EQ(400u, r.getBufferSize());
}

class NamedFactory : public RendererFactory {
 public:
  explicit NamedFactory(const std::string& name) : RendererFactory(name), name(name) {}
  std::string description() override { return "test " + name; }
  Renderer* create() override { return nullptr; }
  std::string name;
};

TEST(RendererFactoryRegistry, DefaultIsXShmAndNamesSelectTheirFactory) {
  // The library's static factories.
  RendererFactory* null = RendererFactory::lookup("null");
  RendererFactory* x11 = RendererFactory::lookup("x11");
  RendererFactory* xshm = RendererFactory::lookup("xshm");
  ASSERT_NE(nullptr, null);
  ASSERT_NE(nullptr, x11);
  ASSERT_NE(nullptr, xshm);
  EXPECT_EQ("headless and test renderer stub", null->description());
  EXPECT_EQ("x11 bitmap based renderer (not recommended)", x11->description());
  EXPECT_EQ("XShm bitmap based renderer", xshm->description());
  EXPECT_EQ(xshm, RendererFactory::lookup("")) << "the default skips null and x11";
  EXPECT_EQ(nullptr, RendererFactory::lookup("nosuch"));
  {
    // The name order decides the default.
    NamedFactory early("aaa");
    EXPECT_EQ(&early, RendererFactory::lookup(""));
  }
  EXPECT_EQ(xshm, RendererFactory::lookup("")) << "a destroyed factory unregisters";
}

TEST(RendererNullWindows, ClosedWindowsAreDeletedAfterThePass) {
  LoopRenderer root;
  Renderer* window = root.createWindow(0, 0, 20, 10, false);
  ASSERT_NE(nullptr, window);
  EXPECT_EQ(800u, window->getBufferSize());
  window->close();
  window->close();  // twice is harmless
  EXPECT_EQ(1u, root.pendingCount());
  root.deletePendingWindows();  // the sanitizer build sees leaks or double frees
  EXPECT_EQ(0u, root.pendingCount());
  root.close();  // a root without parent ignores close
  EXPECT_EQ(0u, root.pendingCount());
}

}  // namespace

}  // namespace lumbo::renderers
