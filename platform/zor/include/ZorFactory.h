#pragma once
#include "ZorData.h"
#include "ZorLineSink.h"
#include "ZorPublication.h"
#include "ZorPublicationErrorHandler.h"
#include "ZorSubscription.h"
#include "ZorSubscriptionListener.h"

// The entry to the library: makes subscriptions, publications and data objects over one transport.
// All operations are thread-safe and may be called from inside listeners and error handlers.
// Listeners and error handlers are not owned; they must outlive their subscription or publication.
class ZorFactory {
 public:
  // Deleting the factory destroys every subscription and publication it still has (subscribers
  // elsewhere see the publications' publisher go away) and stops its threads. Not to be called from
  // inside a listener.
  virtual ~ZorFactory() = default;

  // Throws ZorException for a null listener or a publication name the transport cannot carry (null,
  // empty, containing '+' or '#', control characters, invalid UTF-8, or longer than 32,000 bytes).
  virtual ZorSubscription* createSubscription(const char* publication, ZorSubscriptionListener* listener) = 0;
  // Throws ZorException for such a name, or when this factory already has a publication of that name.
  // Subscribers see the publication at once, as a data object of quality -1 until it is published.
  // A second live publisher of the same name elsewhere is reported to both publishers' handlers; with a
  // null handler the library says so in a line (Zor::setLineSink).
  virtual ZorPublication* createPublication(const char* publication, ZorPublicationErrorHandler* handler) = 0;
  // No listener call of the subscription starts after this returns. A null or unknown pointer is ignored.
  virtual void destroySubscription(ZorSubscription* subscription) = 0;
  // Subscribers see `disconnected` ("publication destroyed"); the retained value is removed.
  virtual void destroyPublication(ZorPublication* publication) = 0;
  // A new, empty data object; the caller deletes it.
  virtual ZorData* createData() = 0;

  // Beyond what the bridge calls.
  // The publisher name given to Zor::create, and the unique name this factory publishes under.
  virtual const char* getPublisherName() = 0;
  virtual const char* getPublisherId() = 0;
  // "mqtt://host:port" or "inproc:"; never contains credentials.
  virtual const char* getBrokerDescription() = 0;
  // Waits until the transport is connected; false after timeoutMs without connection.
  virtual bool waitConnected(int timeoutMs) = 0;
  // How many times the transport has connected so far: a count that moved on while the connection
  // looked up all along means it was lost and made again in between (a quick fail-over).
  virtual unsigned long getConnectionCount() = 0;
  // Waits until everything published so far has been handed over (MQTT: acknowledged by the broker);
  // false after timeoutMs.
  virtual bool flush(int timeoutMs) = 0;
};

// Makes the process's factory. The transport is chosen by the environment variable ZOR_BROKER:
// "mqtt://host:port" (default "mqtt://127.0.0.1:1883"), "mqtts://host:port" (TLS), or "inproc:" (the
// publications and subscriptions of this process; "inproc:NAME" for a separate bus). Broker user,
// password and TLS files come from ZOR_USERNAME, ZOR_PASSWORD or ZOR_PASSWORD_FILE, ZOR_TLS_CAFILE,
// ZOR_TLS_CAPATH, ZOR_TLS_CERTFILE, ZOR_TLS_KEYFILE. The factory connects in the background and
// reconnects by itself with back-off. Throws ZorException for a malformed ZOR_BROKER or settings.
class Zor {
 public:
  static ZorFactory* create(const char* publisherName);
  // As above, with the broker given here instead of ZOR_BROKER (credentials still from the environment).
  static ZorFactory* create(const char* publisherName, const char* broker);
  // Where the lines of every factory of the process go from now on; returns the sink it replaces. Null
  // (the default): standard error, written by an output thread of the library's own, so that a reader
  // that stalls never stalls a factory; past a bounded backlog lines are dropped and counted. Once it
  // returns, no line reaches the replaced sink.
  static ZorLineSink* setLineSink(ZorLineSink* sink);
};
