/*
 * Holds the process-wide flag, which starts as true on first use.
 */
#include "core/QuorvelCoreGlobals.h"

std::atomic<bool>& QuorvelSidechainSupport() {
    static std::atomic<bool> s_bSidechainSupport{true};
    return s_bSidechainSupport;
}
