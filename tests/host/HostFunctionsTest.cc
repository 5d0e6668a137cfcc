// Lumbo's timers and descriptor callbacks run by a real loop pass with a fake
// clock, and the event handlers that call scripts.
#include <unistd.h>

#include <string>

#include "EventHandlers.hh"
#include "HostFunctions.hh"
#include "HostState.hh"
#include "LoopTestSupport.hh"
#include "tests/support/LuaStateTest.hh"

namespace lumbo::host {

using testsupport::LuaStateTest;

namespace {

// Gives each test a Lua state with the host functions, a loop installed as rootRenderer, and a
// pipe whose read end scripts know as the global fd. A test registers timers or callbacks from a
// script, moves the clock or writes to the pipe, and calls pass to let the loop act. It then reads
// results with eval, which returns them as strings, or from captured stderr. mainState and
// rootRenderer are globals shared with the host functions, so they are set before a test and
// cleared after it.
class HostLoopTest : public LuaStateTest {
 protected:
  // Declared before root, so it is constructed first and destroyed after it.
  renderers::FakeClock clock;
  renderers::LoopRenderer root;
  int fds[2] = {-1, -1};

  void SetUp() override {
    LuaStateTest::SetUp();
    registerHostFunctions(L);
    mainState = L;
    rootRenderer = &root;
    ASSERT_EQ(0, pipe(fds));
    lua_pushinteger(L, fds[0]);
    lua_setglobal(L, "fd");
  }
  // freeScriptCallbacks runs while rootRenderer still points to root. Both globals are cleared
  // before the fixture and its root are destroyed, so neither is left dangling.
  void TearDown() override {
    LuaStateTest::TearDown();
    freeScriptCallbacks();
    mainState = nullptr;
    rootRenderer = nullptr;
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // Nothing here reads the byte back, so after one put the descriptor stays readable for the rest
  // of the test.
  void put(char c) { ASSERT_EQ(1, write(fds[1], &c, 1)); }
  void pass() { root.runLoopPass(1e-6); }
};

// The first pass comes before 0.5 s are up and leaves n at 0. The next three count to 3, where 3 <
// 3 is false and the timer goes; the last two passes must change nothing.
TEST_F(HostLoopTest, TimerRunsWhileItReturnsTrue) {
  ASSERT_EQ("", run("n = 0 Lumbo.addTimer(function() n = n + 1 return n < 3 end, 0.5)"));
  pass();
  EXPECT_EQ("0", eval("n"));
  for (int i = 0; i < 5; ++i) {
    clock.advanceSeconds(0.5);
    pass();
  }
  EXPECT_EQ("3", eval("n"));
  EXPECT_EQ(0u, root.timerCount());
}

// 1 counts as true in a Lua condition, yet it does not keep the timer. The second pass would raise
// n to 2 if it did.
TEST_F(HostLoopTest, OnlyBooleanTrueKeepsATimer) {
  ASSERT_EQ("", run("n = 0 Lumbo.addTimer(function() n = n + 1 return 1 end, 0)"));
  pass();
  pass();
  EXPECT_EQ("1", eval("n"));
  EXPECT_EQ(0u, root.timerCount());
}

// Two passes but one message show that the timer is gone after its first error.
TEST_F(HostLoopTest, FailingTimerIsReportedAndRemoved) {
  ASSERT_EQ("", run("n = 0 Lumbo.addTimer(function() n = n + 1 error('tick failed') end, 0)"));
  testing::internal::CaptureStderr();
  pass();
  pass();
  EXPECT_EQ("timerWrapper: test:1: tick failed\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ("1", eval("n"));
  EXPECT_EQ(0u, root.timerCount());

  // An error object that is no string has no text to print, so the report names its type instead.
  ASSERT_EQ("", run("Lumbo.addTimer(function() error({}) end, 0)"));
  testing::internal::CaptureStderr();
  pass();
  EXPECT_EQ("timerWrapper: (error object is a table value)\n",
            testing::internal::GetCapturedStderr());
}

// Both timers are due when the first one starts a nested loop. "aAb" means the nested pass ran
// neither: "abA" would show the second timer run inside the first, and a second "a" the first one
// re-entered.
TEST_F(HostLoopTest, TimerMayRunTheLoopFromInside) {
  ASSERT_EQ("", run("log = '' Lumbo.addTimer(function() log = log .. 'a' Lumbo.runLoop(1e-6) "
                    "log = log .. 'A' return false end, 0) "
                    "Lumbo.addTimer(function() log = log .. 'b' return false end, 0)"));
  clock.advanceSeconds(0.001);
  pass();
  EXPECT_EQ("aAb", eval("log"));
  pass();
  EXPECT_EQ("aAb", eval("log"));
}

// The callback removes itself and then forces a collection while still running, so its function
// must stay alive until it returns.
TEST_F(HostLoopTest, DescriptorCallbackGetsTheDescriptorAndMayRemoveItself) {
  ASSERT_EQ("", run("got = nil Lumbo.addCallback(fd, function(d) got = d "
                    "Lumbo.removeCallback(d) collectgarbage() end)"));
  put('x');
  pass();
  EXPECT_EQ(eval("fd"), eval("got"));
  EXPECT_FALSE(root.hasCallback(fds[0]));
  ASSERT_EQ("", run("got = nil"));
  pass();
  EXPECT_EQ("nil", eval("got")) << "removed: not called again although data is waiting";
}

// Unlike a failing timer, a failing descriptor callback stays registered, so the same waiting byte
// triggers it in both passes.
TEST_F(HostLoopTest, DescriptorCallbackStaysAfterAnError) {
  ASSERT_EQ("", run("n = 0 Lumbo.addCallback(fd, function() n = n + 1 error('cb') end)"));
  put('x');
  testing::internal::CaptureStderr();
  pass();
  pass();  // not consumed: called again
  EXPECT_EQ("callbackWrapper: test:1: cb\ncallbackWrapper: test:1: cb\n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ("2", eval("n"));
  ASSERT_EQ("", run("Lumbo.removeCallback(fd)"));
}

TEST_F(HostLoopTest, DuplicateAndMissingCallbacks) {
  const std::string d = std::to_string(fds[0]);
  testing::internal::CaptureStderr();
  // The second registration is reported and dropped; the first function stays, so which becomes 1.
  ASSERT_EQ("", run("which = nil Lumbo.addCallback(fd, function() which = 1 end) "
                    "Lumbo.addCallback(fd, function() which = 2 end)"));
  EXPECT_EQ("callback already present for: " + d + "\n", testing::internal::GetCapturedStderr());
  put('x');
  pass();
  EXPECT_EQ("1", eval("which"));
  testing::internal::CaptureStderr();
  // The first removal succeeds, the second finds nothing left, and the descriptor -1 is refused
  // with a message that contains its number.
  ASSERT_EQ("",
            run("Lumbo.removeCallback(fd) Lumbo.removeCallback(fd) Lumbo.addCallback(-1, print)"));
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, messages.find("No callback for: " + d + "\n"));
  EXPECT_NE(std::string::npos, messages.find("-1"));
}

TEST_F(HostLoopTest, ForeignDescriptorWatchIsNotTakenForAScriptFunction) {
  int foreign = 0;
  // Registered directly on the loop, with a plain pointer as its data. Taking that pointer for a
  // script function would misread the int behind it.
  ASSERT_TRUE(root.addCallback(
      fds[0], [](int, void*) {}, &foreign));
  testing::internal::CaptureStderr();
  ASSERT_EQ("", run("Lumbo.removeCallback(fd)"));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("No callback for: "));
  // removeCallback returns the data pointer given on registration, so getting &foreign back proves
  // the watch was still there.
  EXPECT_EQ(&foreign, root.removeCallback(fds[0])) << "the other part's watch is untouched";
}

// With both arguments nil the error names #2, so the last argument is converted first. Scripts see
// this text, and fetching them in another order would change it.
TEST_F(HostLoopTest, ArgumentsAreFetchedInTheirOrder) {
  EXPECT_EQ(
      "<error>test:1: cannot convert argument #2 from nil to double (current stackframe: "
      "'addTimer' )",
      eval("Lumbo.addTimer(nil, nil)"));
  EXPECT_EQ(
      "<error>test:1: cannot convert argument #2 from nil to LuaWrapper::LuaFunction "
      "(current stackframe: 'addCallback' )",
      eval("Lumbo.addCallback(nil, nil)"));
  EXPECT_EQ(
      "<error>test:1: cannot convert argument #1 from table to int (current stackframe: "
      "'exit' )",
      eval("Lumbo.exit({})"));
  // A failed conversion must leave nothing half registered.
  EXPECT_EQ(0u, root.timerCount());
  EXPECT_FALSE(root.hasCallback(fds[0]));
}

TEST_F(HostLoopTest, HandlersTurnEventsIntoTables) {
  // dispatch looks up onEvent by name on each call, so the script can replace onEvent later while
  // the handler keeps the same function.
  ASSERT_EQ("", run("seen = {} function onEvent(e) seen[#seen + 1] = e end "
                    "function dispatch(e) onEvent(e) end"));
  lua_getglobal(L, "dispatch");
  LuaWrapper::LuaFunction function(L, -1);
  // The stack slot can go, because the LuaFunction keeps its own hold on the function.
  lua_pop(L, 1);
  LuaHandler handler(&root, function, L);

  renderers::InputEvent press{};
  press.type = renderers::InputButtonPress;
  press.x = 10;
  press.y = 20;
  press.button = 3;
  press.flags = renderers::InputFlagPen;
  press.pressure = 0.5f;
  handler.input(&root, press);
  renderers::InputEvent key{};
  key.type = renderers::InputKeyPress;
  key.flags = renderers::InputFlagAutoRepeat | renderers::InputFlagDeadKey;
  key.keycode = 65;
  key.text[0] = 'a';
  key.text[1] = 'b';
  key.text[2] = 'c';
  key.text[3] = 'd';  // all four bytes used: no terminator
  handler.input(&root, key);
  renderers::InputEvent unknown{};
  unknown.type = 9;
  handler.input(&root, unknown);
  handler.frame(&root, 1, 2, 300, 200, false);
  handler.shouldClose(&root);

  EXPECT_EQ("press 10 20 3 false true 0.5",
            eval("(function(p) return p.type..' '..p.x..' '..p.y..' '..p.button..' '.."
                 "tostring(p.touch)..' '..tostring(p.pen)..' '..p.pressure end)(seen[1].pointer)"));
  EXPECT_EQ("press 65 true true abcd",
            eval("(function(k) return k.type..' '..k.keycode..' '..tostring(k.autoRepeat)..' '.."
                 "tostring(k.dead)..' '..k.string end)(seen[2].key)"));
  // An unknown event type still reaches the script, as an empty table, so next finds no key.
  EXPECT_EQ("nil", eval("next(seen[3])"));
  // The false passed for force shows up as nil: the field is left out rather than stored as false.
  EXPECT_EQ("1 2 300 200 nil",
            eval("(function(f) return f.x..' '..f.y..' '..f.w..' '..f.h..' '..tostring(f.force) "
                 "end)(seen[4].frame)"));
  EXPECT_EQ("true", eval("seen[5].shouldClose"));

  ASSERT_EQ("", run("function onEvent() error('handler failed') end"));
  testing::internal::CaptureStderr();
  handler.shouldClose(&root);  // reported, not thrown
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("handler failed"));
  function.release();
}

TEST_F(HostLoopTest, IdleHandlerCollectsOnlyWhenIdleLongEnough) {
  // A weakly held table shows whether a full collection ran.
  const char* makeGarbage = "weak = setmetatable({}, {__mode = 'v'}) weak[1] = {}";
  // The entry is held only weakly, so it disappears once a full collection runs. Automatic
  // collection is stopped first, and the explicit call proves that the probe works.
  ASSERT_EQ("", run(std::string("collectgarbage('stop') ") + makeGarbage + " collectgarbage()"));
  ASSERT_EQ("true", eval("weak[1] == nil"));  // a full collection frees it

  ASSERT_EQ("", run(makeGarbage));
  IdleHandler idle;
  idle.idle(&root, 0.1);
  EXPECT_EQ("false", eval("weak[1] == nil")) << "idle for 0.1 s collects nothing";
  idle.idle(&root, 0.5);
  EXPECT_EQ("true", eval("weak[1] == nil"));
  ASSERT_EQ("", run(makeGarbage));
  // Zero collects although 0.1 does not, so it must not be treated as a very short idle time.
  idle.idle(&root, 0.0);
  EXPECT_EQ("true", eval("weak[1] == nil"));

  ASSERT_EQ("", run(makeGarbage));
  root.setEventHandler(&idle);
  pass();  // no timer: the loop is idle
  EXPECT_EQ("true", eval("weak[1] == nil"));
  ASSERT_EQ("", run(makeGarbage));
  // The timer is due only in 10 s and does not run here; its mere presence keeps the loop from
  // counting as idle.
  ASSERT_EQ("", run("Lumbo.addTimer(function() return true end, 10)"));
  pass();  // a timer is active: not idle
  EXPECT_EQ("false", eval("weak[1] == nil"));
  // idle is local to this test while root lives on into TearDown, so the loop must let go of it
  // first.
  root.setEventHandler(nullptr);
}

}  // namespace

}  // namespace lumbo::host
