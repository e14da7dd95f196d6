#include "zorManager.h"

CzorManager::~CzorManager() = default;
