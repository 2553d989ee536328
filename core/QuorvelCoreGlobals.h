#pragma once

#include <atomic>
#include <string>

#include "core/WorkerQueue.h"

// Process-wide objects of the plug-in core, shared by every instance of the
// module in the process; built on first use, destroyed at unload. (The shown
// messages, the preset-pack sets and the copied snapshot live with the
// platform's shared globals; the HubMux table lives in HubMux.cpp.)

// The empty text that getters hand out by reference as their default.
const std::string& QuorvelEmptyText();

// The display-data worker of sub-plugin hosting. Its thread is started by
// whoever first needs it (StartWorkerThread); at unload the holder stops the
// thread and frees what is still queued.
WorkerQueue& DisplayDataWorker();

// Whether the effects of this bundle offer sidechain inputs. The model reads
// it; the effect clears it when the user's setting turns sidechains off.
std::atomic<bool>& QuorvelSidechainSupport();
