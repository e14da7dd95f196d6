#include <gtest/gtest.h>

#include <tuple>
#include <vector>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "ZorBrokerSettings.h"
#include "ZorNames.h"
#include "zor.h"

// setenv is not thread-safe; these tests run before any factory thread exists in this process.
class ZorSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"ZOR_USERNAME", "ZOR_PASSWORD", "ZOR_PASSWORD_FILE", "ZOR_TLS_CAFILE", "ZOR_TLS_CAPATH",
                          "ZOR_TLS_CERTFILE", "ZOR_TLS_KEYFILE"})
      unsetenv(v);
  }
};

TEST_F(ZorSettings, brokerAddresses) {
  struct Case {
    const char* text;
    const char* described;
    bool tls;
  } cases[] = {
      {nullptr, "mqtt://127.0.0.1:1883", false},
      {"", "mqtt://127.0.0.1:1883", false},
      {"mqtt://broker.local", "mqtt://broker.local:1883", false},
      {"mqtt://10.0.0.1:1999/", "mqtt://10.0.0.1:1999", false},
      {"mqtts://broker.local", "mqtts://broker.local:8883", true},
      {"mqtt://[::1]:2000", "mqtt://[::1]:2000", false},
      {"inproc:", "inproc:", false},
      {"inproc:bus2", "inproc:bus2", false},
      {"mqtt://a:1,mqtt://b,mqtt://[::1]:3/", "mqtt://a:1,mqtt://b:1883,mqtt://[::1]:3", false},
      {"mqtt://a:1?protocol=3.1.1", "mqtt://a:1?protocol=3.1.1", false},
      {"mqtts://a?protocol=5,mqtts://b:9", "mqtts://a:8883?protocol=5,mqtts://b:9", true},
  };
  for (const auto& c : cases) {
    ZorBrokerSettings s = ZorBrokerSettings::fromEnvironment(c.text);
    EXPECT_EQ(s.describe(), c.described) << (c.text ? c.text : "null");
    EXPECT_EQ(s.tls, c.tls) << s.describe();
  }
}

TEST_F(ZorSettings, brokerListsKeepTheirOrderAndEachNodesProtocol) {
  using P = ZorBrokerSettings::Protocol;
  ZorBrokerSettings s = ZorBrokerSettings::fromEnvironment("mqtt://n1:1893,mqtt://n2:1894?protocol=3.1.1,mqtt://n3?protocol=5");
  ASSERT_EQ(s.nodes.size(), 3u);
  const std::vector<std::tuple<std::string, int, P>> expected = {
      {"n1", 1893, P::Auto}, {"n2", 1894, P::V311}, {"n3", 1883, P::V5}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(s.nodes[i].host, std::get<0>(expected[i]));
    EXPECT_EQ(s.nodes[i].port, std::get<1>(expected[i]));
    EXPECT_EQ(s.nodes[i].protocol, std::get<2>(expected[i]));
  }
}

TEST_F(ZorSettings, malformedAddressesThrow) {
  for (const char* text : {"tcp://host:1", "mqtt://", "mqtt://host:0", "mqtt://host:99999", "mqtt://host:12a",
                           "mqtt://user:secret@host:1883", "mqtt://[::1", "mqtt://a:1,", ",mqtt://a:1",
                           "mqtt://a:1,mqtts://b:2", "mqtt://a:1,inproc:", "mqtt://a?protocol=4",
                           "mqtt://a?qos=1"}) {
    EXPECT_THROW(ZorBrokerSettings::fromEnvironment(text), ZorException) << text;
  }
  // Whatever else is wrong with the address, the error never repeats a password in it.
  for (const char* text : {"mqtt://user:secret@host:1883", "tcp://user:secret@host:1", "mqtts://user:secret@[::1",
                           "user:secret@host"}) {
    try {
      ZorBrokerSettings::fromEnvironment(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const ZorException& e) {
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << "the error shows the password: " << e.what();
    }
  }
}

TEST_F(ZorSettings, credentialsComeFromTheEnvironmentOrAFileAndAreNeverDescribed) {
  char path[] = "/tmp/zor-password-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "s3cret\nignored\n", 15), 15);
  close(fd);
  setenv("ZOR_USERNAME", "bridge", 1);
  setenv("ZOR_PASSWORD", "fromenv", 1);
  ZorBrokerSettings s = ZorBrokerSettings::fromEnvironment("mqtt://h:1");
  EXPECT_EQ(s.password, "fromenv");
  setenv("ZOR_PASSWORD_FILE", path, 1);
  s = ZorBrokerSettings::fromEnvironment("mqtt://h:1");
  EXPECT_EQ(s.username, "bridge");
  EXPECT_EQ(s.password, "s3cret");
  EXPECT_EQ(s.describe().find("s3cret"), std::string::npos);
  EXPECT_EQ(s.describe().find("bridge"), std::string::npos);
  unlink(path);
  EXPECT_THROW(ZorBrokerSettings::fromEnvironment("mqtt://h:1"), ZorException);  // file gone
  unsetenv("ZOR_PASSWORD_FILE");
  unsetenv("ZOR_USERNAME");
  EXPECT_THROW(ZorBrokerSettings::fromEnvironment("mqtt://h:1"), ZorException);  // password without user
}

TEST_F(ZorSettings, tlsFilesSwitchTlsOn) {
  setenv("ZOR_TLS_CAFILE", "/etc/ssl/certs/ca-certificates.crt", 1);
  ZorBrokerSettings s = ZorBrokerSettings::fromEnvironment("mqtt://h:8883");
  EXPECT_TRUE(s.tls);
  setenv("ZOR_TLS_CERTFILE", "/x.pem", 1);
  EXPECT_THROW(ZorBrokerSettings::fromEnvironment("mqtt://h:8883"), ZorException);  // cert without key
}

TEST(ZorNames, publicationNamesMqttCannotCarryAreRefused) {
  const char* bad[] = {nullptr, "", "a+b", "plant/#", "tab\there", "del\x7f", "\xc3", "\xc0\xaf", "\xed\xa0\x80"};
  for (const char* name : bad) EXPECT_THROW(ZorNames::checkPublicationName(name), ZorException);
  EXPECT_THROW(ZorNames::checkPublicationName(std::string(ZorNames::maxPublicationName + 1, 'a').c_str()),
               ZorException);
  for (const char* name : {"pump1", "plant/area 2/pump", "grüße", "a.b-c_d"}) {
    EXPECT_NO_THROW(ZorNames::checkPublicationName(name)) << name;
  }
}

TEST(ZorNames, livenessTopicsCarryOnlyLettersDigitsDashesAndEscapesAndGiveTheIdBack) {
  for (const std::string id : {"zorbridge@plant1.example-4711-0-9f3c", "a_b c~d", "x", "\xc3\xa9t\xc3\xa9"}) {
    const std::string topic = ZorNames::clientTopic(id);
    ASSERT_EQ(topic.rfind(ZorNames::clientPrefix, 0), 0u);
    const std::string rest = topic.substr(sizeof ZorNames::clientPrefix - 1);
    EXPECT_EQ(rest.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"),
              std::string::npos) << rest;
    std::string back;
    ASSERT_TRUE(ZorNames::publisherIdOfClientTopic(rest.c_str(), back)) << rest;
    EXPECT_EQ(back, id);
  }
  EXPECT_EQ(ZorNames::clientTopic("bridge@host.lan-1-0-ab12"), "zor/v1/client/bridge_40host_2elan-1-0-ab12");
  std::string ignored;
  for (const char* bad : {"a@b", "a_4", "a_zz", "a.b"}) {
    EXPECT_FALSE(ZorNames::publisherIdOfClientTopic(bad, ignored)) << bad;
  }
}

TEST(ZorNames, publisherIdsAreUniqueAndTopicSafe) {
  std::string a = ZorNames::makePublisherId("bridge/#1+");
  std::string b = ZorNames::makePublisherId("bridge/#1+");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_of("/#+"), std::string::npos);
  EXPECT_EQ(a.rfind("bridge__1_@", 0), 0u);
}
