// DataMatrix: owning storage and views sharing cells.
#include <gtest/gtest.h>

#include "image/DataMatrix.hh"

namespace lumbo {

TEST(DataMatrix, OwningMatrixAndViews) {
  DataMatrix<int> m(3, 2);
  EXPECT_EQ(m.width, 3u);
  EXPECT_EQ(m.height, 2u);
  EXPECT_TRUE(m.ownsColumns);
  for (unsigned x = 0; x < 3; ++x)
    for (unsigned y = 0; y < 2; ++y)
      m[x][y] = int(x * 10 + y);

  {
    DataMatrix<int> rect(m, 1, 1, 2, 1);
    EXPECT_FALSE(rect.ownsColumns);
    EXPECT_EQ(rect.width, 2u);
    EXPECT_EQ(rect.height, 1u);
    EXPECT_EQ(rect[0][0], 11);
    EXPECT_EQ(rect.at(1, 0), 21);
    rect[1][0] = -5;  // writes reach the source
  }
  EXPECT_EQ(m[2][1], -5) << "destroying the view left the source intact";

  {
    DataMatrix<int> whole(m);
    EXPECT_FALSE(whole.ownsColumns);
    EXPECT_EQ(whole.columns[0], m.columns[0]);
    whole[0][1] = 99;
  }
  EXPECT_EQ(m[0][1], 99);
}

TEST(DataMatrix, EmptyAndOtherCellTypes) {
  DataMatrix<unsigned int> empty(0, 5);
  EXPECT_EQ(empty.width, 0u);
  DataMatrix<bool> mask(4, 4);
  mask[3][3] = true;
  EXPECT_TRUE(mask.at(3, 3));
}

// Derived matrices (distance and foreground masks) add their own state and
// are destroyed through the base.
TEST(DataMatrix, VirtualDestructor) {
  static int destroyed = 0;
  struct Derived : DataMatrix<bool> {
    Derived() : DataMatrix<bool>(2, 2) {}
    ~Derived() override { ++destroyed; }
  };
  DataMatrix<bool>* m = new Derived;
  delete m;
  EXPECT_EQ(destroyed, 1);
}

}  // namespace lumbo
