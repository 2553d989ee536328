// The effect's vendor-specific override and its messages to the maker's host
// application (host callback opcode 35).
#include "core/CQuorvelEffectVendor.h"

#include <google/protobuf/message.h>

#include "core/CQuorvelEffect.h"

namespace {

// Change bit of a new status text.
constexpr std::uint32_t kChangeStatusText = 0x1000;

}  // namespace

Vst2::IntPtr CQuorvelEffect::vendorSpecific(Vst2::Int32 index, Vst2::IntPtr value, void* ptr, float opt) {
    return m_Vendor.Dispatch(index, value, ptr, opt);
}

int CQuorvelEffect::SendToCompanionApplication(const google::protobuf::Message& message) {
    std::string bytes;
    if (!message.SerializeToString(&bytes) || bytes.empty())
        return -1;
    return static_cast<int>(callHost(Vst2::audioMasterVendorSpecific, 0, static_cast<Vst2::IntPtr>(bytes.size()),
                                     bytes.data(), 0.0f));
}

bool CQuorvelEffectVendor::HasHostQuorvelExtensions() const { return m_Effect.HostHasQuorvelExtensions(); }

bool CQuorvelEffectVendor::HasHostCockosExtensions() const { return m_Effect.HostHasCockosExtensions(); }

CQuorvelEngine* CQuorvelEffectVendor::GetEffectEngine() { return m_Effect.GetEngine(); }

// The stand-in model is bound to the effect's engine when the effect is made.
CQuorvelEngine* CQuorvelEffectVendor::GetModelEngine() { return m_Effect.GetEngine(); }

bool CQuorvelEffectVendor::IsSidechainEnabled() { return QuorvelSidechainSupport().load(); }

bool CQuorvelEffectVendor::SetStatusText(const std::string& text) {
    m_sStatusText = text;
    m_Effect.NotifyChange(kChangeStatusText);
    // The status-text flag belongs to the model, which never sets it yet.
    return false;
}

void CQuorvelEffectVendor::SetParameterFromHostApplication(std::int32_t index, float value) {
    if (index < 0 || index >= m_Effect.GetParameterCount())
        return;
    m_Effect.SetParameterBySource(index, 0, value);
}

// The host chunk reaches the model only once the chunk format is wired into
// the effect (getChunk/setChunk answer nothing until then).
bool CQuorvelEffectVendor::ChunkSnapshotMatchesState(const std::string&, bool) { return false; }
void CQuorvelEffectVendor::SetDefaultValuesFromChunk(const std::string&) {}

// The stand-in model has no hub and no Project: nothing is queued that a
// drain could deliver, and nothing would take a posted command.
void CQuorvelEffectVendor::DrainHub() {}
void CQuorvelEffectVendor::SetAvailableParameters(std::map<std::int32_t, std::string>, bool,
                                                  std::map<std::int32_t, LinkedMacro>) {}
void CQuorvelEffectVendor::PostToHub(std::unique_ptr<Quorvel::Interface::Hub::Message>) {}

void CQuorvelEffectVendor::EnablePresetManager() { m_Effect.EnablePresetManager(); }
