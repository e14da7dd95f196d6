/*
 * Checks DataBlock's storage rules: growth size, the cursor after each read and write, the bounds
 * that make reads and writes throw, NUL-terminated string reads, and writing the block's own bytes
 * into itself.
 */
#include "runtime/DataBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Returns the message of a std::runtime_error thrown by `call`, or "(no error)" when nothing is
// thrown, so a test can compare the exact text.
std::string errorOf(auto&& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

// The length comes from strlen, so the terminating NUL is not stored.
DataBlock blockOf(const char* bytes) { return DataBlock(bytes, static_cast<unsigned>(std::strlen(bytes))); }

TEST(DataBlock, ConstructionFromBytesStoresThemWithCursorAtEnd) {
  DataBlock block("abcd", 4);
  EXPECT_EQ(block.getNumBytesStored(), 4u);
  EXPECT_EQ(block.getCapacity(), 4u);
  EXPECT_EQ(block.getCurrentOffset(), 4u);
  EXPECT_EQ(std::memcmp(block.getDataBlock(), "abcd", 4), 0);
}

TEST(DataBlock, AppendGrowsByNeededSizePlus64) {
  DataBlock block("abcd", 4);
  block.write("xy", 2);
  // Growth is the needed size plus 64: 4 stored + 2 new + 64 = 70.
  EXPECT_EQ(block.getCapacity(), 4u + 2u + 64u);
  EXPECT_EQ(block.getNumBytesStored(), 6u);
  EXPECT_EQ(block.getCurrentOffset(), 6u);
  EXPECT_EQ(std::memcmp(block.getDataBlock(), "abcdxy", 6), 0);
  block.write("z", 1);  // fits: no growth
  EXPECT_EQ(block.getCapacity(), 70u);
}

TEST(DataBlock, OverwriteInsideKeepsStoredEndAndMovesCursor) {
  DataBlock block("abcdef", 6);
  // Arguments are bytes, length, offset: writing at 1 leaves the cursor at 1 + 2 = 3, and the
  // stored end stays 6 because the write ends inside it.
  block.write("XY", 2, 1);
  EXPECT_EQ(block.getNumBytesStored(), 6u);
  EXPECT_EQ(block.getCurrentOffset(), 3u);
  EXPECT_EQ(std::memcmp(block.getDataBlock(), "aXYdef", 6), 0);
  // Starting at 4 and ending at 10, this write moves the stored end from 6 to 10.
  block.write("123456", 6, 4);  // overwrites and extends
  EXPECT_EQ(block.getNumBytesStored(), 10u);
}

TEST(DataBlock, ZeroLengthWriteChangesNothingIncludingCursor) {
  DataBlock block("abcdef", 6);
  // read(length, offset): reading 1 byte at 2 leaves the cursor at 3, which the zero-length write
  // must not move.
  block.read(1, 2);
  block.write("zz", 0, 5);
  EXPECT_EQ(block.getCurrentOffset(), 3u);
  EXPECT_EQ(block.getNumBytesStored(), 6u);
  EXPECT_EQ(block.getCapacity(), 6u);
}

TEST(DataBlock, WritePastStoredEndThrowsAndLeavesBlockUnchanged) {
  DataBlock block("abc", 3);
  block.read(1, 0);
  // Offset 4 is past the stored end 3, so this throws before any byte, cursor or capacity changes.
  EXPECT_EQ(errorOf([&] { block.write("x", 1, 4); }), "DataBlock::write() Offset(4) larger then eof data (3)");
  EXPECT_EQ(block.getNumBytesStored(), 3u);
  EXPECT_EQ(block.getCurrentOffset(), 1u);
  EXPECT_EQ(block.getCapacity(), 3u);
}

TEST(DataBlock, ReadEndingAtStoredEndSucceedsOneFurtherThrows) {
  DataBlock block("abcdef", 6);
  // Four plus two ends exactly at the stored end 6, so this succeeds; 4 + 3 = 7 below does not.
  const void* p = block.read(2, 4);
  EXPECT_EQ(p, block.getDataBlock() + 4);
  EXPECT_EQ(block.getCurrentOffset(), 6u);
  EXPECT_EQ(errorOf([&] { block.read(3, 4); }), "DataBlock::read() Offset(4) larger then eof data (6)");
  EXPECT_EQ(block.getCurrentOffset(), 6u);
}

TEST(DataBlock, ZeroLengthReadReturnsNullAndKeepsCursor) {
  DataBlock block("abcdef", 6);
  block.read(1, 1);
  // A zero-length read returns nullptr and keeps the cursor at 2, where the 1-byte read at 1 left
  // it.
  EXPECT_EQ(block.read(0, 3), nullptr);
  EXPECT_EQ(block.getCurrentOffset(), 2u);
}

TEST(DataBlock, CapacityBeyondStoredEndIsNotReadable) {
  // The block can hold 16 bytes but stores none, so even a 1-byte read at 0 throws.
  DataBlock block(16);
  EXPECT_EQ(errorOf([&] { block.read(1, 0); }), "DataBlock::read() Offset(0) larger then eof data (0)");
}

TEST(DataBlock, ReadStringFindsTextAndMovesCursorPastNul) {
  DataBlock block("ab\0cde\0", 7);
  EXPECT_STREQ(block.readString(0u), "ab");
  EXPECT_EQ(block.getCurrentOffset(), 3u);
  // Without an offset it starts at the cursor, which the first read left just past the NUL.
  EXPECT_STREQ(block.readString(), "cde");
  EXPECT_EQ(block.getCurrentOffset(), 7u);
}

TEST(DataBlock, ReadStringErrors) {
  DataBlock block("ab\0cd", 5);
  // An offset equal to the stored size already throws; the check is ">", not ">=".
  EXPECT_EQ(errorOf([&] { block.readString(5u); }), "DataBlock::readString() Offset(5) > eof data (5)");
  EXPECT_EQ(errorOf([&] { block.readString(3u); }),
            "DataBlock::readString() no null terminated string found at offset 3");
  EXPECT_EQ(errorOf([] { DataBlock::readString("abc", 3, 0); }),
            "DataBlock::readString() no null terminated string found at offset 0");
  // Bytes past dataByteSize are never looked at.
  EXPECT_EQ(errorOf([] { DataBlock::readString("abc\0", 3, 1); }),
            "DataBlock::readString() no null terminated string found at offset 1");
}

// The source points into the block's own storage, which appending 4 bytes to a full 4-byte block
// must grow; the result must still hold the old bytes.
TEST(DataBlock, WriteOfItsOwnBytesSurvivesGrowth) {
  DataBlock block = blockOf("abcd");
  block.write(block.getDataBlock(), 4, 4);
  EXPECT_EQ(std::memcmp(block.getDataBlock(), "abcdabcd", 8), 0);
}

}  // namespace
