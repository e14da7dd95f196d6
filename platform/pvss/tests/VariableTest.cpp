#include <gtest/gtest.h>

#include "pvss.h"

TEST(Variable, placeholder) { EXPECT_EQ(IntegerVar(3).isA(), INTEGER_VAR); }
