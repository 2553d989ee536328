// The process-wide sidechain flag lives with the core, which the model reads
// it from; the effect clears it when the user's setting turns sidechains off.
#include "core/CQuorvelEffect.h"

std::atomic<bool>& QuorvelSidechainSupport() {
    static std::atomic<bool> s_bSidechainSupport{true};
    return s_bSidechainSupport;
}
