// The table SANE against the tests' fake SANE library, found as
// "libsane.so.1" through the library search path: options holding arrays of
// fixed-point and integer values are set and read whole, with buffers of the
// option's size, and option numbers are whole numbers.
#include <string>

#include "SaneModule.hh"
#include "tests/support/LuaStateTest.hh"

namespace lumbo::host {

namespace {

class SaneTest : public testsupport::LuaStateTest {
 protected:
  void SetUp() override {
    LuaStateTest::SetUp();
    publishSaneModule(L);
    ASSERT_EQ("", run("assert(SANE.init() == 0) "
                      "status, h = SANE.open('fake') assert(status == 0) "
                      "function values(n) "
                      "  local status, v = SANE.getOption(h, n) assert(status == 0) "
                      "  return type(v) == 'table' and table.concat(v, ' ') or tostring(v) "
                      "end"));
  }
};

TEST_F(SaneTest, ArraysOfFixedValuesAreSetAndReadWhole) {
  EXPECT_EQ("4", eval("SANE.getOptionDescriptor(h, 1).size"));
  EXPECT_EQ("0", eval("SANE.setOption(h, 1, {1.5, -2.25, 3, 0.125})"));
  EXPECT_EQ("1.5 -2.25 3 0.125", eval("values(1)"));
  // Missing entries count as 0, as for arrays of integers.
  EXPECT_EQ("0", eval("SANE.setOption(h, 1, {7})"));
  EXPECT_EQ("7 0 0 0", eval("values(1)"));
  EXPECT_EQ("0", eval("SANE.setOption(h, 2, {1, -2, 3})"));
  EXPECT_EQ("1 -2 3", eval("values(2)"));
  EXPECT_EQ("0", eval("SANE.setOption(h, 3, 1.5)"));
  EXPECT_EQ("1.5", eval("values(3)"));
  // A size of no whole number of words is read from a buffer that holds it.
  EXPECT_EQ("0", eval("SANE.setOption(h, 4, 9)"));
  EXPECT_EQ("9", eval("values(4)"));
  EXPECT_NE(std::string::npos,
            eval("SANE.setOption(h, 1, 1.5)").find("from number to LuaWrapper::LuaTable"));
}

TEST_F(SaneTest, OptionNumbersAreWholeNumbers) {
  for (const char* call :
       {"SANE.getOption(h, 1.5)", "SANE.setOption(h, 2.5, 1)", "SANE.getOptionDescriptor(h, 0.5)"})
    EXPECT_NE(std::string::npos, eval(call).find("to whole number")) << call;
  EXPECT_NE(std::string::npos, eval("SANE.getOption(h, 2^32 + 1)").find("to int"));
}

}  // namespace

}  // namespace lumbo::host
