/*
 * Out-of-line virtual destructor, so deleting through the base reaches each side manager.
 */
#include "core/zorManager.h"

CzorManager::~CzorManager() = default;
