// The table TWAIN against the tests' fake data source manager, found as
// "libtwaindsm.so" through the library search path: the triplets it sees
// for a whole scan, capabilities of every container type (and garbage
// ones), messages from the manager's own thread reaching the script through
// the event loop, and messages from a foreign origin dropped. Every block
// the module takes from the manager or sends it must be freed by the time
// a test ends.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "HostState.hh"
#include "LoopTestSupport.hh"
#include "ScriptModules.hh"
#include "tests/support/LuaStateTest.hh"
#include "tests/support/TestTools.hh"

// free, wrapped at link time (-Wl,--wrap=free), tells the fake manager
// which of its blocks the module freed, once the suite has armed it.
std::atomic<void (*)(void*)> reportFreed{nullptr};

extern "C" void __real_free(void* block);
extern "C" void __wrap_free(void* block) {
  if (void (*report)(void*) = reportFreed.load(); block && report)
    report(block);
  __real_free(block);
}

namespace lumbo::host {

namespace {

using testsupport::TempDir;

// One script state for the whole process: the connection to the manager
// is made once and kept, as in the executable.
class TwainTest : public testsupport::SuiteLuaStateTest {
 protected:
  static renderers::LoopRenderer* root;
  static TempDir* dir;
  static void* manager;  // our own reference to the fake manager
  static int (*blocksNotFreed)();

  static void SetUpTestSuite() {
    // Loaded before the module loads it, so that every free is reported.
    manager = dlopen("libtwaindsm.so", RTLD_NOW);
    ASSERT_NE(nullptr, manager) << dlerror();
    blocksNotFreed = reinterpret_cast<int (*)()>(dlsym(manager, "fakeTwainBlocksNotFreed"));
    reportFreed = reinterpret_cast<void (*)(void*)>(dlsym(manager, "fakeTwainFreed"));
    ASSERT_TRUE(blocksNotFreed && reportFreed.load());
    openState();
    dir = new TempDir;
    root = new renderers::LoopRenderer;
    mainState = L;
    rootRenderer = root;
    publishScriptModules(L);
    setenv("FAKE_TWAIN_LOG", log().c_str(), 1);
    setenv("FAKE_TWAIN_FIXTURE", LUMBO_TWAIN_FIXTURES "/capabilities.txt", 1);
    setenv("FAKE_TWAIN_IMAGE", (dir->path() + "/page.tif").c_str(), 1);
    run("calls = {} "
        "function twainXferReady() calls[#calls + 1] = 'ready' end "
        "function twainCloseRequest() calls[#calls + 1] = 'close' end");
  }
  static void TearDownTestSuite() {
    closeState();
    mainState = nullptr;
    rootRenderer = nullptr;
    delete root;
    delete dir;
    reportFreed = nullptr;
    if (manager)
      dlclose(manager);
  }
  void SetUp() override {
    std::ofstream(log(), std::ios::trunc);
    run("calls = {}");
  }
  void TearDown() override {
    ASSERT_NE(nullptr, blocksNotFreed);
    EXPECT_EQ(0, blocksNotFreed()) << "blocks the module kept";
  }

  static std::string log() { return dir->path() + "/triplets.log"; }
  static std::string logged() {
    std::ifstream in(log());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Loop passes until the script heard `count` messages or a second passed.
  static void pumpUntil(int count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::stoi(eval("#calls")) < count && std::chrono::steady_clock::now() < end)
      root->runLoopPass(0.02);
  }
  static void openSource() {
    ASSERT_EQ("", run("TWAIN.init() assert(TWAIN.selectSource(0)) assert(TWAIN.open())"));
  }
};

renderers::LoopRenderer* TwainTest::root = nullptr;
TempDir* TwainTest::dir = nullptr;
void* TwainTest::manager = nullptr;
int (*TwainTest::blocksNotFreed)() = nullptr;

TEST_F(TwainTest, AWholeScanSendsTheTripletsInOrder) {
  LUMBO_REQUIRE_TOOLS("/usr/bin/convert");
  ASSERT_EQ(0, std::system(("/usr/bin/convert -size 40x30 gradient:white-black -depth 8 '" +
                            dir->path() + "/page.tif'")
                               .c_str()));
  setenv("FAKE_TWAIN_EVENTS", "ready", 1);
  setenv("FAKE_TWAIN_PENDING", "0", 1);
  ASSERT_EQ("", run("TWAIN.init() "
                    "ok, source = TWAIN.selectSource(0) "
                    "opened = TWAIN.open() "
                    "set = TWAIN.setCapability(0x1118, 2.5) "
                    "TWAIN.acquire(false)"));
  EXPECT_EQ("true", eval("ok"));
  EXPECT_EQ("Fake Scanner", eval("source.ProductName"));
  EXPECT_EQ("fake 1.0", eval("source.Version"));
  EXPECT_EQ("true", eval("opened"));
  EXPECT_EQ("true", eval("set"));
  pumpUntil(1);
  EXPECT_EQ("ready", eval("table.concat(calls, ',')"));
  ASSERT_EQ("", run("image = TWAIN.xferImageNative() pending = TWAIN.pendingXfers() "
                    "closed = TWAIN.close()"));
  EXPECT_EQ("40", eval("image:getWidth()"));
  EXPECT_EQ("30", eval("image:getHeight()"));
  EXPECT_EQ("0", eval("pending"));
  EXPECT_EQ("true", eval("closed"));
  EXPECT_EQ(
      "1 4 301\n"
      "1 3 3\n"
      "1 3 401\n"
      "1 10 902\n"
      "1 1 1 cap=1118 con=ffff\n"
      "1 1 6 cap=1118 con=5 type=7 item=80000002\n"
      "1 9 502\n"
      "2 104 1\n"
      "1 5 701\n"
      "1 9 501\n"
      "1 3 402\n",
      logged());
}

TEST_F(TwainTest, CapabilitiesOfEveryContainerType) {
  openSource();
  EXPECT_EQ("150.5", eval("select(2, TWAIN.getCapability(0x1118)).current"));
  EXPECT_EQ("50", eval("select(2, TWAIN.getCapability(0x1118)).min"));
  EXPECT_EQ("600", eval("select(2, TWAIN.getCapability(0x1118)).max"));
  EXPECT_EQ("1", eval("select(2, TWAIN.getCapability(0x1118)).step"));
  EXPECT_EQ("300", eval("select(2, TWAIN.getCapability(0x1118)).default"));
  EXPECT_EQ("2", eval("select(2, TWAIN.getCapability(0x101))"));
  EXPECT_EQ("0,1,2 1 0", eval("(function() local ok, e = TWAIN.getCapability(0x102) "
                              "return table.concat(e, ',') .. ' ' .. e.current .. ' ' .. "
                              "e.default end)()"));
  EXPECT_EQ("10,20,30", eval("table.concat(select(2, TWAIN.getCapability(0x103)), ',')"));
  EXPECT_EQ("true", eval("select(2, TWAIN.getCapability(0x104))"));
  // Garbage: the container's own claims never make a read leave it.
  EXPECT_EQ("true 1", eval("(function() local ok, v = TWAIN.getCapability(0x105) "
                           "return tostring(ok) .. ' ' .. select('#', TWAIN.getCapability(0x105)) "
                           "end)()"));
  EXPECT_EQ("1", eval("select('#', TWAIN.getCapability(0x106))"));
  EXPECT_EQ("1", eval("select('#', TWAIN.getCapability(0x107))"));
  EXPECT_EQ("false", eval("TWAIN.getCapability(0x999)"));
  EXPECT_EQ("6", eval("TWAIN.getStatus()"));
  EXPECT_EQ("1", eval("TWAIN.getRC()"));
  // Setting: one-value containers of the item type found, frames refused.
  EXPECT_EQ("true", eval("TWAIN.setCapability(0x101, 3)"));
  EXPECT_EQ("true", eval("TWAIN.setCapability(0x104, false)"));
  EXPECT_EQ("false", eval("TWAIN.setCapability(0x108, 1)"));
  EXPECT_EQ("false", eval("TWAIN.setCapability(0x999, 1)"));
  EXPECT_NE(std::string::npos,
            eval("select(2, pcall(TWAIN.setCapability, 0x1118, 'x'))").find("to double"));
  const std::string sets = logged();
  EXPECT_NE(std::string::npos, sets.find("1 1 6 cap=101 con=5 type=4 item=3\n"));
  EXPECT_NE(std::string::npos, sets.find("1 1 6 cap=104 con=5 type=6 item=0\n"));
  EXPECT_EQ(std::string::npos, sets.find("1 1 6 cap=108"));
  ASSERT_EQ("", run("TWAIN.close()"));
}

// Setting reads the capability first to learn its item type: that
// container and the one sent are freed on every way out, the argument
// error included.
TEST_F(TwainTest, SettingACapabilityFreesBothContainers) {
  openSource();
  struct Case {
    const char* call;
    const char* result;
  } cases[] = {
      {"TWAIN.setCapability(0x101, 3)", "true"},             // one value
      {"TWAIN.setCapability(0x1118, 2.5)", "true"},          // range
      {"TWAIN.setCapability(0x102, 1)", "true"},             // enumeration
      {"TWAIN.setCapability(0x105, 1)", "true"},             // an array that lies about its count
      {"TWAIN.setCapability(0x107, 1)", "true"},             // an unknown container type
      {"TWAIN.setCapability(0x108, 1)", "false"},            // a frame
      {"TWAIN.setCapability(0x106, 1)", "false"},            // an unknown item type
      {"TWAIN.setCapability(0x999, 1)", "false"},            // unsupported: no container
      {"pcall(TWAIN.setCapability, 0x1118, 'x')", "false"},  // the argument error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const int kept = blocksNotFreed();
    EXPECT_EQ(c.result, eval(c.call));
    EXPECT_EQ(kept, blocksNotFreed());
  }
  ASSERT_EQ("", run("TWAIN.close()"));
}

// The script engine's allocator, refusing to grow anything once `left`
// allocations are spent. The engine keeps its own data in the allocator's
// user data, so only the function is swapped.
struct RefusingAllocator {
  static inline lua_Alloc allocate = nullptr;
  static inline int left = 0;
  static void* refuse(void* data, void* block, size_t oldSize, size_t newSize) {
    if (newSize > oldSize && left-- <= 0)
      return nullptr;
    return allocate(data, block, oldSize, newSize);
  }
  static void install(lua_State* L, int allowed) {
    void* data = nullptr;
    allocate = lua_getallocf(L, &data);
    left = allowed;
    lua_setallocf(L, &refuse, data);
  }
  static void remove(lua_State* L) {
    void* data = nullptr;
    lua_getallocf(L, &data);
    lua_setallocf(L, allocate, data);
  }
};

// An error while the value is pushed frees the container all the same: the
// allocator refuses at each allocation of the call in turn, until the call
// gets through.
TEST_F(TwainTest, AnErrorWhileTheValueIsPushedFreesItsContainer) {
  openSource();
  bool through = false;
  for (int allowed = 0; allowed < 100 && !through; ++allowed) {
    SCOPED_TRACE(allowed);
    const int kept = blocksNotFreed();
    lua_getglobal(L, "TWAIN");
    lua_getfield(L, -1, "getCapability");
    lua_pushinteger(L, 0x102);  // an enumeration: a table of items and two fields
    RefusingAllocator::install(L, allowed);
    through = lua_pcall(L, 1, 2, 0) == 0;
    RefusingAllocator::remove(L);
    lua_settop(L, 0);
    EXPECT_EQ(kept, blocksNotFreed());
  }
  EXPECT_TRUE(through);
  ASSERT_EQ("", run("TWAIN.close()"));
}

TEST_F(TwainTest, ImageLayoutInFix32RoundedAlike) {
  openSource();
  EXPECT_EQ("true", eval("TWAIN.setImageLayout({Left = 0, Right = 8.5})"));
  EXPECT_EQ("true", eval("TWAIN.setImageLayout({Left = -2.5, Top = -0.25, Right = 1.3})"));
  EXPECT_NE(std::string::npos,
            eval("select(2, pcall(TWAIN.setImageLayout, 5))").find("LuaWrapper::LuaTable"));
  const std::string layouts = logged();
  EXPECT_NE(std::string::npos, layouts.find("2 102 6 0:0 0:0 8:8000 0:0\n")) << layouts;
  EXPECT_NE(std::string::npos, layouts.find("2 102 6 -3:8000 -1:c000 1:4ccd 0:0\n")) << layouts;
  ASSERT_EQ("", run("TWAIN.close()"));
}

TEST_F(TwainTest, MessagesFromTheManagersThreadReachTheScriptThroughTheLoop) {
  openSource();
  setenv("FAKE_TWAIN_EVENTS", "ready,close", 1);
  ASSERT_EQ("", run("TWAIN.acquire(false)"));
  pumpUntil(2);
  EXPECT_EQ("ready,close", eval("table.concat(calls, ',')"));
  EXPECT_EQ("nil", eval("TWAIN.getImageInfo() and nil"));
  EXPECT_EQ("300.5", eval("TWAIN.getImageInfo().XResolution"));
  EXPECT_EQ("8,8,8", eval("table.concat(TWAIN.getImageInfo().BitsPerSample, ',')"));
  setenv("FAKE_TWAIN_PENDING", "65535", 1);
  EXPECT_EQ("-1", eval("TWAIN.pendingXfers()"));
  ASSERT_EQ("", run("TWAIN.disable() TWAIN.close()"));
  EXPECT_EQ("nil", eval("TWAIN.getImageInfo()"));
}

TEST_F(TwainTest, AMessageFromAForeignOriginIsDropped) {
  openSource();
  setenv("FAKE_TWAIN_EVENTS", "foreign,ready", 1);
  ASSERT_EQ("", run("TWAIN.acquire(false)"));
  pumpUntil(2);
  EXPECT_EQ("ready", eval("table.concat(calls, ',')"));
  ASSERT_EQ("", run("function twainXferReady() error('boom') end"));
  setenv("FAKE_TWAIN_EVENTS", "ready", 1);
  ASSERT_EQ("", run("TWAIN.disable() TWAIN.acquire(false)"));
  for (int i = 0; i < 10; ++i)
    root->runLoopPass(0.02);  // the script's error is printed, the loop goes on
  ASSERT_EQ("", run("TWAIN.close()"));
}

}  // namespace

}  // namespace lumbo::host
