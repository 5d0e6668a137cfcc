// Lumbo.Watcher under the real loop pass: names of files closed after
// writing or moved into a watched directory reach the script function, as
// inotifywait reports them; misuse fails with a reason or the argument error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "HostFunctions.hh"
#include "HostState.hh"
#include "LoopTestSupport.hh"
#include "Watcher.hh"
#include "tests/support/LuaStateTest.hh"
#include "tests/support/TestTools.hh"

namespace lumbo::host {

namespace {

using testsupport::LuaStateTest;
using testsupport::TempDir;

// Each test gets its own script state, loop and watched directory. The script function `collect`
// appends each reported name to the global `names`, and the tests read that table back through
// `eval` after running loop passes.
class WatcherTest : public LuaStateTest {
 protected:
  renderers::LoopRenderer root;
  TempDir dir;

  void SetUp() override {
    LuaStateTest::SetUp();
    registerHostFunctions(L);
    registerWatcherClass(L);
    // These two globals point into the fixture, so a watcher made by a script works with this
    // test's state and loop.
    mainState = L;
    rootRenderer = &root;
    ASSERT_EQ("", run("names = {} function collect(name) names[#names + 1] = name end"));
    lua_pushstring(L, dir.path().c_str());
    lua_setglobal(L, "dir");
  }
  void TearDown() override {
    // Collects unreachable watchers while the loop and both globals are still there. The globals
    // are reset only after the base teardown, so whatever runs during it still finds them.
    run("collectgarbage()");
    LuaStateTest::TearDown();
    mainState = nullptr;
    rootRenderer = nullptr;
  }
  // Loop passes until the script has `count` names or two seconds passed.
  void pumpUntil(int count) {
    // Running out of time is not a failure here; the caller's next check reports the missing
    // names. The loop stops at `count`, so a test that must rule out extra names runs another pass
    // afterwards.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::stoi(eval("#names")) < count && std::chrono::steady_clock::now() < end)
      root.runLoopPass(0.02);
  }
  std::string names() { return eval("table.concat(names, ',')"); }
  // The temporary stream is destroyed at the end of the statement, so each call truncates, writes
  // and closes the file once.
  static void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
  }
};

TEST_F(WatcherTest, ClosedAndMovedInFilesAreReportedOnce) {
  ASSERT_EQ("", run("w = Lumbo.Watcher.newWithCallback(collect) fd = w:add(dir)"));
  EXPECT_NE("nil", eval("fd"));
  // Opened and written in two steps: one call, when it is closed.
  {
    std::ofstream out(dir.file("a.txt"));
    out << "one";
    // Without the flush "one" would stay in the stream's buffer, and the pass below would not see
    // a file that was written but is still open.
    out.flush();
    root.runLoopPass(0.02);
    EXPECT_EQ("", names()) << "reported before the file was closed";
    out << "two";
  }
  pumpUntil(1);
  // Written outside the watched directory, so closing the file goes unseen and only the rename can
  // report b.txt.
  TempDir elsewhere;
  writeFile(elsewhere.file("b.tmp"), "moved");
  ASSERT_EQ(0, std::rename(elsewhere.file("b.tmp").c_str(), dir.file("b.txt").c_str()));
  pumpUntil(2);
  // One more pass after both names have come, so that a duplicate would show up in the joined
  // list.
  root.runLoopPass(0.05);
  EXPECT_EQ("a.txt,b.txt", names());
}

TEST_F(WatcherTest, AWatchedFileGivesTheEmptyName) {
  writeFile(dir.file("single"), "");
  ASSERT_EQ("", run("w = Lumbo.Watcher.newWithCallback(collect) w:add(dir .. '/single')"));
  writeFile(dir.file("single"), "changed");
  pumpUntil(1);
  // `names()` is empty both for no call and for one call with an empty name, so the count has to
  // be checked too.
  EXPECT_EQ("1", eval("#names"));
  EXPECT_EQ("", eval("names[1]"));
}

TEST_F(WatcherTest, ClearAddAndDeleteFollowTheirRules) {
  ASSERT_EQ("", run("w = Lumbo.Watcher.newWithCallback(collect)"));
  // `clear` answers whether there was a watch to drop: false before the first add, true after it,
  // false when repeated.
  EXPECT_EQ("false", eval("w:clear()"));
  ASSERT_NE("nil", eval("w:add(dir)"));
  EXPECT_EQ("true", eval("w:clear()"));
  EXPECT_EQ("false", eval("w:clear()"));
  // Cleared: nothing comes for the old watch; a new add makes a new one.
  writeFile(dir.file("unheard"), "x");
  root.runLoopPass(0.05);
  EXPECT_EQ("0", eval("#names"));
  ASSERT_NE("nil", eval("w:add(dir)"));
  writeFile(dir.file("heard"), "x");
  pumpUntil(1);
  EXPECT_EQ("heard", names());

  ASSERT_EQ("", run("w:delete()"));
  EXPECT_EQ("", run("w:delete() w = nil collectgarbage()")) << "second delete and collection";
  ASSERT_EQ("", run("w = Lumbo.Watcher.newWithCallback(collect) w:delete()"));
  // The userdata outlives its watcher but no longer converts to one. The colon call passes it as
  // argument #1, which is the one the message names.
  const std::string error = run("w:add(dir)");
  EXPECT_NE(std::string::npos, error.find("cannot convert argument #1 from userdata to Watcher"))
      << error;
  EXPECT_NE(std::string::npos, error.find("'add'")) << error;
  EXPECT_NE(std::string::npos, run("Lumbo.Watcher.newWithCallback(42)")
                                   .find("cannot convert argument #1 from number to "
                                         "LuaWrapper::LuaFunction"));
}

TEST_F(WatcherTest, PathsThatCannotBeWatchedGiveNilAndTheReason) {
  ASSERT_EQ("", run("w = Lumbo.Watcher.newWithCallback(collect)"));
  struct Case {
    std::string path, reason;
  } cases[] = {{dir.file("missing"), "No such file or directory"},
               {dir.file("plain/below"), "Not a directory"}};
  // The table above only builds path strings. This file must exist before the loop, or the second
  // case would fail with the first one's reason.
  writeFile(dir.file("plain"), "");
  for (const Case& c : cases) {
    lua_pushstring(L, c.path.c_str());
    lua_setglobal(L, "path");
    testing::internal::CaptureStderr();
    EXPECT_EQ("nil", eval("w:add(path)")) << c.path;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("lumbo: watcher: " + c.path + ": " + c.reason + "\n", err);
  }
}

// A thousand files at once span many reads; every name arrives, the same
// names inotifywait sees on the same directory at the same time.
TEST_F(WatcherTest, AThousandFilesAsInotifywaitSeesThem) {
  const char* tool = "/usr/bin/inotifywait";
  LUMBO_REQUIRE_TOOLS(tool);
  // The log, pid and error files live outside the watched directory, where writing them would add
  // names of their own.
  TempDir out;
  const std::string log = out.file("inotifywait.log");
  const std::string pidFile = out.file("pid");
  // The tool runs in the background and the shell saves its process id for the kill below. The
  // status checked is that of `echo`, not of the tool.
  ASSERT_EQ(0, testsupport::runCommand(std::string(tool) + " -m -q -e close_write,moved_to " +
                                       "--format %f '" + dir.path() + "' > '" + log + "' 2>'" +
                                       out.file("err") + "' & echo $! > '" + pidFile + "'"));
  // inotifywait says "Watches established." on its error stream once ready.
  for (int i = 0;
       i < 200 && testsupport::readFile(out.file("err")).find("established") == std::string::npos;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  ASSERT_EQ("", run("w = Lumbo.Watcher.newWithCallback(collect) w:add(dir)"));
  std::set<std::string> written;
  for (int i = 0; i < 1000; ++i) {
    // Names of 29 to 31 characters are padded to 32 bytes behind a 16-byte inotify header, so a
    // thousand events queue about 48,000 bytes before the first loop pass.
    const std::string name = "file-" + std::to_string(i) + "-with-a-longer-name.txt";
    writeFile(dir.file(name), "x");
    written.insert(name);
  }
  pumpUntil(1000);
  // Gives inotifywait time to finish its log before it is killed.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  testsupport::runCommand("kill $(cat '" + pidFile + "')");

  std::set<std::string> ours;
  for (int i = 1; i <= 1000; ++i)
    ours.insert(eval("names[" + std::to_string(i) + "]"));
  // The set hides duplicates, so the count is compared as well: 1000 calls and 1000 distinct names
  // mean one call per file.
  EXPECT_EQ("1000", eval("#names"));
  EXPECT_EQ(written, ours);
  std::set<std::string> theirs;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);)
    theirs.insert(line);
  EXPECT_EQ(theirs, ours);
}

TEST_F(WatcherTest, DeletedOrFailingInsideItsOwnFunction) {
  ASSERT_EQ("", run("w = Lumbo.Watcher.newWithCallback(function(name) collect(name) "
                    "w:delete() end) w:add(dir)"));
  // All five files are closed before a pass runs, so events are already waiting when the first
  // call deletes the watcher; the other four must not reach the function.
  for (int i = 0; i < 5; ++i)
    writeFile(dir.file("f" + std::to_string(i)), "x");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pumpUntil(1);
  root.runLoopPass(0.05);
  EXPECT_EQ("1", eval("#names")) << "the deleted watcher kept calling";

  // `n` grows before the error is raised, so it counts failing calls too. This function never
  // calls `collect`, which is why the wait below polls `n` instead of using `pumpUntil`.
  ASSERT_EQ("", run("n = 0 v = Lumbo.Watcher.newWithCallback(function(name) n = n + 1 "
                    "error('boom ' .. name) end) v:add(dir)"));
  testing::internal::CaptureStderr();
  writeFile(dir.file("x1"), "x");
  writeFile(dir.file("x2"), "x");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (eval("n") != "2" && std::chrono::steady_clock::now() < end)
    root.runLoopPass(0.02);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ("2", eval("n")) << "an error stopped the loop";
  EXPECT_NE(std::string::npos, err.find("watcherRead: ")) << err;
  EXPECT_NE(std::string::npos, err.find("boom x1")) << err;
}

}  // namespace

}  // namespace lumbo::host
