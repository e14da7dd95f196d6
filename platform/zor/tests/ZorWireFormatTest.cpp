#include "ZorWireFormat.h"

#include <gtest/gtest.h>

#include <random>

#include "ZorSampleData.h"

namespace {
std::string encode(ZorData& data, int quality = 1, const char* reason = "", const char* publisher = "pub@host") {
  std::string fields, message;
  ZorWireFormat::encodeFields(data, fields);
  ZorMessageHeader h;
  h.quality = quality;
  h.timestampNanos = 1700000000123456789;
  h.epochNanos = 42;
  h.publisher = publisher;
  h.reason = reason;
  ZorWireFormat::encodeMessage(h, fields, message);
  return message;
}

bool decode(const std::string& bytes, ZorData& out, std::string& error) {
  int64_t epoch;
  return ZorWireFormat::decode(bytes.data(), bytes.size(), out, epoch, error);
}
}  // namespace

TEST(ZorWireFormat, everyTypeSurvivesTheTripWithHeader) {
  ZorData in;
  fillEveryType(in);
  std::string bytes = encode(in, 2, "why not", "me@there");
  ZorData out;
  int64_t epoch = 0;
  std::string error;
  ASSERT_TRUE(ZorWireFormat::decode(bytes.data(), bytes.size(), out, epoch, error)) << error;
  expectEveryType(out);
  EXPECT_EQ(out.getQuality(), 2);
  EXPECT_EQ(out.getTimestamp().getAsNanos(), 1700000000123456789);
  EXPECT_STREQ(out.getReason(), "why not");
  EXPECT_STREQ(out.getPublisher(), "me@there");
  EXPECT_EQ(epoch, 42);
  // Embedded NUL bytes of std::string elements travel whole.
  ZorData again;
  std::string reencoded;
  ZorWireFormat::encodeFields(out, reencoded);
  std::string original;
  ZorWireFormat::encodeFields(in, original);
  EXPECT_EQ(reencoded, original);
}

TEST(ZorWireFormat, emptyDataAndNoValueQuality) {
  ZorData in;
  std::string bytes = encode(in, -1);
  ZorData out;
  out.writeInt(1, "stale");
  std::string error;
  ASSERT_TRUE(decode(bytes, out, error)) << error;
  EXPECT_EQ(out.getFieldCount(), 0);
  EXPECT_EQ(out.getQuality(), -1);
}

TEST(ZorWireFormat, fieldsOffsetPointsAtTheFieldsPart) {
  ZorData in;
  in.writeInt(7, "x");
  std::string fields;
  ZorWireFormat::encodeFields(in, fields);
  std::string message = encode(in, 1, "some reason");
  EXPECT_EQ(message.substr(ZorWireFormat::fieldsOffset(message)), fields);
}

TEST(ZorWireFormat, everyTruncationIsRejected) {
  ZorData in;
  fillEveryType(in);
  const std::string bytes = encode(in);
  ZorData out;
  std::string error;
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(decode(bytes.substr(0, n), out, error)) << "accepted a prefix of " << n << " bytes";
    EXPECT_FALSE(error.empty());
  }
}

TEST(ZorWireFormat, malformedMessagesAreRejectedWithAReason) {
  ZorData in;
  in.writeInt(1, "a");
  const std::string good = encode(in);
  // Offsets: 0 magic, 1 version, 2 quality, 3 flags, 20 publisher length.
  struct Case {
    const char* name;
    std::function<std::string()> make;
    const char* error;
  };
  const Case cases[] = {
      {"magic", [&] { auto b = good; b[0] = 'X'; return b; }, "not a Zor message (bad first byte)"},
      {"version", [&] { auto b = good; b[1] = 9; return b; }, "unsupported wire format version 9"},
      {"quality", [&] { auto b = good; b[2] = 3; return b; }, "quality 3 out of range"},
      {"flags", [&] { auto b = good; b[3] = 1; return b; }, "unknown flags"},
      {"trailing", [&] { return good + "x"; }, "bytes after the last field"},
      {"publisher length", [&] { auto b = good; b[20] = 0x7f; return b; }, "truncated publisher"},
      {"huge varint", [&] { auto b = good.substr(0, 20) + std::string("\xff\xff\xff\xff\x7f", 5); return b; },
       "varint out of range"},
      {"field count",
       [&] {
         ZorData e;
         auto b = encode(e);
         b.back() = 0x7f;  // 127 fields in no bytes
         return b;
       },
       "field count exceeds the message"},
      {"type", [&] { ZorData e; auto b = encode(e); b.back() = 1; return b + std::string("\x09\x00", 2); },
       "unknown field type"},
      {"bool value", [&] { ZorData e; auto b = encode(e); b.back() = 1; return b + std::string("\x01\x01x\x02", 4); },
       "bool value other than 0 or 1"},
      {"array count",
       [&] { ZorData e; auto b = encode(e); b.back() = 1; return b + std::string("\x32\x01x\xff\xff\x03", 6); },
       "array count exceeds the message"},
      {"string array count",
       [&] { ZorData e; auto b = encode(e); b.back() = 1; return b + std::string("\x50\x01x\x10", 4); },
       "string array count exceeds the message"},
      {"duplicate name",
       [&] {
         ZorData e;
         auto b = encode(e);
         b.back() = 2;
         return b + std::string("\x02\x01x\x05\x02\x01x\x06", 8);
       },
       "duplicate field name"},
  };
  for (const auto& c : cases) {
    ZorData out;
    std::string error;
    EXPECT_FALSE(decode(c.make(), out, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(out.getFieldCount(), 0) << c.name;
  }
}

TEST(ZorWireFormat, duplicateNamesFoundAlsoInLargeMessages) {
  ZorData in;
  for (int i = 0; i < 100; ++i) in.writeInt(i, ("f" + std::to_string(i)).c_str());
  std::string bytes = encode(in);
  ZorData out;
  std::string error;
  ASSERT_TRUE(decode(bytes, out, error)) << error;
  EXPECT_EQ(out.getFieldCount(), 100);
  // Rename field 99 to "f98": same length, so only the duplicate is wrong.
  size_t at = bytes.rfind("f99");
  bytes[at + 2] = '8';
  EXPECT_FALSE(decode(bytes, out, error));
  EXPECT_EQ(error, "duplicate field name");
}

TEST(ZorWireFormat, randomCorruptionNeverCrashes) {
  ZorData in;
  fillEveryType(in);
  const std::string good = encode(in);
  std::mt19937 rng(12345);
  ZorData out;
  std::string error;
  int rejected = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string b = good;
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; ++k) b[rng() % b.size()] = static_cast<char>(rng());
    if (!decode(b, out, error)) ++rejected;
  }
  EXPECT_GT(rejected, 0);
}
