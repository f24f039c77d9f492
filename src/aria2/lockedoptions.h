#pragma once
// The aria2 options that the service's command line fixes and the option editor
// therefore shows as not changeable.

#include "common/json/jsontree.h"

// The 45 option names in their order, each with a reference text.
JsonNode LockedRpcOptions();
