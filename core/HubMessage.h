#pragma once

#include <cstdint>
#include <memory>
#include <variant>

#include <google/protobuf/message.h>

#include "core/HubMessageRing.h"

namespace Quorvel::ModelHub {

// Plain parameter records a hub can carry besides protobuf messages; copied
// bitwise. Nothing in these builds posts or reads them.
struct ParamSet
{
    std::int32_t m_iIndex = 0;
    float m_fValue = 0.0f;
};

struct ParamNotify
{
    std::int32_t m_iIndex = 0;
    float m_fValue = 0.0f;
};

static_assert(sizeof(ParamSet) == 8 && sizeof(ParamNotify) == 8);

}  // namespace Quorvel::ModelHub

// The hub's item. Alternative 0 owns a protobuf message (in practice a
// Quorvel.Interface.Hub.Message envelope); moving it leaves the source with an
// empty pointer, so a queued message is owned by the ring, then by the drain.
using HubMessage = std::variant<std::unique_ptr<google::protobuf::Message>,
                                Quorvel::ModelHub::ParamSet,
                                Quorvel::ModelHub::ParamNotify>;

// The 1024-cell ring between posting threads and the hub's owner thread.
using HubMessageRing = CQuorvelMessageRing<HubMessage, 10>;

// The message of alternative 0, or null.
inline google::protobuf::Message* HubMessagePayload(const HubMessage* pMessage)
{
    if (pMessage == nullptr)
        return nullptr;
    const auto* pOwned = std::get_if<0>(pMessage);
    return pOwned != nullptr ? pOwned->get() : nullptr;
}
