// A publisher in a process of its own: publishes the int field "value" on a publication, says "ready"
// on standard output once the broker has it, and then stays until standard input closes or it is
// killed (at most a minute).
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "zor.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: zor_test_publisher BROKER PUBLICATION VALUE\n");
    return 2;
  }
  std::unique_ptr<ZorFactory> factory(Zor::create("testpublisher", argv[1]));
  ZorPublication* pub = factory->createPublication(argv[2], nullptr);
  ZorData data;
  data.writeInt(atoi(argv[3]), "value");
  ZorTimestamp now;
  now.setCurrentTime();
  pub->publish(data, now);
  if (!factory->flush(10000)) {
    fprintf(stderr, "zor_test_publisher: broker did not take the value\n");
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  pollfd in{0, POLLIN, 0};
  poll(&in, 1, 60000);
  factory->destroyPublication(pub);
  return 0;
}
