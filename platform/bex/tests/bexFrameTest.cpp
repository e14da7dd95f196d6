/*
 * FrameWriter produces a frame whose first four bytes hold the body length, least significant byte
 * first, followed by a type byte and typed fields. FrameReader reads a body back field by field
 * and stays failed once a read would pass the end. FrameAssembler cuts bodies out of a byte stream
 * and judges each frame by its header before the body arrives. The encode functions and
 * decodeMessage must round-trip every message, and decodeMessage refuses malformed bodies.
 */
#include <gtest/gtest.h>

#include "bexFrame.h"
#include "bexMessages.h"

namespace bex {
namespace {

// Drops the four-byte length prefix, leaving the body a FrameReader or decodeMessage expects.
std::string bodyOf(const std::string& frame) { return frame.substr(4); }

TEST(BexFrame, writerAndReaderAgreeOnEveryField) {
  std::string frame = FrameWriter(7).u8(200).u16(0xBEEF).u32(0xDEADBEEF).i32(-5).bytes(std::string("a\0b", 3)).finish();
  // The frame holds a 4-byte header, the type byte, then u8 1, u16 2, u32 4, i32 4, and the byte
  // string with a 4-byte length plus 3 bytes: 23 bytes in all. The body is 19 bytes, small enough
  // to sit in the low length byte.
  ASSERT_EQ(frame.size(), 4u + 1 + 1 + 2 + 4 + 4 + 4 + 3);
  EXPECT_EQ(static_cast<unsigned char>(frame[0]), frame.size() - 4);
  std::string body = bodyOf(frame);
  FrameReader r(body);
  EXPECT_EQ(r.u8(), 7);
  EXPECT_EQ(r.u8(), 200);
  EXPECT_EQ(r.u16(), 0xBEEF);
  EXPECT_EQ(r.u32(), 0xDEADBEEFu);
  EXPECT_EQ(r.i32(), -5);
  EXPECT_EQ(r.bytes(), std::string_view("a\0b", 3));
  EXPECT_TRUE(r.atEnd());
}

TEST(BexFrame, readerNeverReadsPastTheBody) {
  // The body holds only a type byte and a claimed string length of 100.
  std::string body = bodyOf(FrameWriter(1).u32(100).finish());  // claims 100 bytes, has none
  FrameReader r(body);
  r.u8();
  EXPECT_TRUE(r.bytes().empty());
  EXPECT_FALSE(r.ok());
  // After the failure, reads return 0 instead of reading on.
  EXPECT_EQ(r.u32(), 0u);  // stays bad
  EXPECT_FALSE(r.ok());
}

TEST(BexFrame, assemblerCutsAStreamArrivingByteByByte) {
  std::string stream = FrameWriter(1).u32(1).finish() + FrameWriter(2).bytes("hello").finish();
  FrameAssembler a;
  std::vector<std::string> bodies;
  for (char c : stream) {
    a.append(&c, 1);
    std::string_view body;
    while (a.next(body) == FrameAssembler::Status::Ok && !body.empty()) bodies.emplace_back(body);
  }
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], bodyOf(FrameWriter(1).u32(1).finish()));
  EXPECT_EQ(bodies[1], bodyOf(FrameWriter(2).bytes("hello").finish()));
}

TEST(BexFrame, assemblerRefusesOversizedAndEmptyFramesFromTheHeaderAlone) {
  struct Case {
    std::uint32_t length;
    FrameAssembler::Status expected;
  } cases[] = {{kMaxFrameBody + 1, FrameAssembler::Status::TooLarge},
               {0xffffffffu, FrameAssembler::Status::TooLarge},
               {0, FrameAssembler::Status::Empty}};
  for (const auto& c : cases) {
    FrameAssembler a;
    char header[4] = {static_cast<char>(c.length & 0xff), static_cast<char>((c.length >> 8) & 0xff),
                      static_cast<char>((c.length >> 16) & 0xff), static_cast<char>(c.length >> 24)};
    a.append(header, 4);
    std::string_view body;
    EXPECT_EQ(a.next(body), c.expected) << c.length;
  }
}

TEST(BexMessages, everyMessageSurvivesItsRoundTrip) {
  // The third entry is an RpcIn half marked false. It must survive the round trip unchanged.
  std::vector<ServiceEntry> services{{"S/A", "L:4", "", true}, {"S/B", "C", "CMD", true},
                                     {"S/R/RpcIn", "C", "CMD", false}};
  auto sub = decodeMessage(bodyOf(encodeSubscribe(9, 32, "S/A")));
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->type, MsgType::Subscribe);
  EXPECT_EQ(sub->requestId, 9u);
  EXPECT_EQ(sub->kind, 32);
  EXPECT_EQ(sub->name, "S/A");

  std::string payload("\0\1\2\xff", 4);
  std::string cmdBody = bodyOf(encodeCommand(3, "S/B", payload));
  auto cmd = decodeMessage(cmdBody);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->payload, payload);

  auto reg = decodeMessage(bodyOf(encodeRegister("S", "node1", 4711, services)));
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->name, "S");
  EXPECT_EQ(reg->text, "node1");
  EXPECT_EQ(reg->port, 4711);
  EXPECT_EQ(reg->services, services);

  auto found = decodeMessage(bodyOf(encodeResolved(5, true, "127.0.0.1", 99)));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->flag, 1);
  EXPECT_EQ(found->text, "127.0.0.1");
  EXPECT_EQ(found->port, 99);
  auto missing = decodeMessage(bodyOf(encodeResolved(5, false, "", 0)));
  // A "not found" answer with an empty host and port 0 still decodes, with flag 0.
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->flag, 0);
}

TEST(BexMessages, malformedBodiesAreRefused) {
  std::string good = bodyOf(encodeSubscribe(1, 4, "S/A"));
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"unknown type", std::string("\x63", 1)},
      {"truncated", good.substr(0, good.size() - 1)},
      {"trailing byte", good + "x"},
      {"unknown kind", bodyOf(encodeSubscribe(1, 2, "S/A"))},
      {"empty name", bodyOf(encodeSubscribe(1, 4, ""))},
      {"control byte in name", bodyOf(encodeSubscribe(1, 4, "S/\n"))},
      {"name too long", bodyOf(encodeSubscribe(1, 4, std::string(kMaxName + 1, 'a')))},
      {"bad type in service entry", bodyOf(encodeRegister("S", "n", 1, {{"S/A", "C", "XYZ", true}}))},
      {"'|' in format", bodyOf(encodeRegister("S", "n", 1, {{"S/A", "C|L", "", true}}))},
      {"service count beyond the body", bodyOf(FrameWriter(21).u32(1000000).finish())},
      {"ack status 2", bodyOf(FrameWriter(12).u32(1).u8(2).finish())},
      {"found with port 0", bodyOf(encodeResolved(1, true, "h", 0))},
  };
  for (const auto& c : cases) EXPECT_FALSE(decodeMessage(c.body)) << c.what;
}

}  // namespace
}  // namespace bex
