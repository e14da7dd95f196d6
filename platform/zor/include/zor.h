#pragma once
// Everything of the Zor client library in one include.
#include "ZorData.h"
#include "ZorException.h"
#include "ZorFactory.h"
#include "ZorFieldType.h"
#include "ZorLineSink.h"
#include "ZorPublication.h"
#include "ZorPublicationErrorHandler.h"
#include "ZorSubscription.h"
#include "ZorSubscriptionListener.h"
#include "ZorTimestamp.h"
