/*
 * Builds each shared object once, on its first call, even when threads race.
 */
#include "core/QuorvelCoreGlobals.h"

const std::string& QuorvelEmptyText()
{
    static const std::string s_EmptyText;
    return s_EmptyText;
}

WorkerQueue& DisplayDataWorker()
{
    static WorkerQueueHolder s_upWorker(new WorkerQueue);
    return *s_upWorker;
}
