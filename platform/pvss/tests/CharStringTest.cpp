#include <gtest/gtest.h>

#include "CharString.h"

TEST(CharString, placeholder) { EXPECT_EQ(CharString("a"), "a"); }
