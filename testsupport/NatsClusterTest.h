#pragma once
// The fixture of the tests on a cluster: one three-node cluster for the whole suite, every node running
// at the start of each test (a node that a test killed is back for the next one). Without nats-server
// the tests are skipped.
#include <gtest/gtest.h>

#include <cstdio>

#include "testsupport/NatsCluster.h"

class NatsClusterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!NatsCluster::available()) return;
    cluster_ = new NatsCluster();
    if (!cluster_->start()) {
      fprintf(stderr, "cluster did not start:\n%s\n", cluster_->log().c_str());
      delete cluster_;
      cluster_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete cluster_;
    cluster_ = nullptr;
  }
  void SetUp() override {
    if (!NatsCluster::available()) GTEST_SKIP() << "nats-server is not installed";
    ASSERT_NE(cluster_, nullptr) << "the cluster did not start";
    for (int i = 0; i < NatsCluster::nodes; ++i) ASSERT_TRUE(cluster_->startNode(i)) << cluster_->log();
  }
  // Whether SetUp left the test ready to run (not skipped, nothing fatal).
  bool clusterReady() const { return !IsSkipped() && !HasFatalFailure(); }

  inline static NatsCluster* cluster_ = nullptr;
};
