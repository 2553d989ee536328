#pragma once

// The platform layer's lock-free FIFO index and value tables. Until the
// platform folder is in the tree a small stand-in with the same interface
// keeps the engine building.
#if __has_include("platform/CQuorvelValueTable.h") && __has_include("platform/LockFreeFifo.h")
#include "platform/CQuorvelValueTable.h"
#include "platform/LockFreeFifo.h"
#else
#include "engine/detail/PlatformStandIn.h"
#endif
