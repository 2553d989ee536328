#pragma once
// The effect's side of the vendor-specific channel: what the channel asks of
// the effect and its model (hub, Project, names, status text, streaming flag).

#include <string>
#include <vector>

#include "effect/CQuorvelVendorChannel.h"

class CQuorvelEffect;

class CQuorvelEffectVendor final : public Quorvel::IQuorvelVendorChannelOwner {
public:
    explicit CQuorvelEffectVendor(CQuorvelEffect& effect) : m_Effect(effect), m_Channel(*this) {}

    std::intptr_t Dispatch(std::int32_t index, std::intptr_t value, void* ptr, float opt) {
        return m_Channel.Dispatch(index, value, ptr, opt);
    }

    Quorvel::CQuorvelExtendedProcessInput& GetExtendedProcessInput() override { return m_ExtendedInput; }

    bool HasHostQuorvelExtensions() const override;
    bool HasHostCockosExtensions() const override;
    CQuorvelEngine* GetEffectEngine() override;
    CQuorvelEngine* GetModelEngine() override;
    std::int32_t HostSlotToParameter(std::int32_t hostIndex) override;
    bool IsSidechainEnabled() override;
    bool SetStatusText(const std::string& text) override;
    void SetCustomNames(const std::vector<std::string>& names) override;
    const std::vector<std::string>& GetCustomNames() const override;
    void SetParameterFromHostApplication(std::int32_t index, float value) override;
    bool ChunkSnapshotMatchesState(const std::string& chunk, bool flag) override;
    void DrainHub() override;
    void EnablePresetManager() override;
    void SetAvailableParameters(std::map<std::int32_t, std::string> names, bool addNewOption,
                                std::map<std::int32_t, LinkedMacro> linked) override;
    void SetDefaultValuesFromChunk(const std::string& chunk) override;
    void SetStreamingGuiOpen(bool open) override;
    void SetupStreamingGui(const Quorvel::Interface::Hub::Message& envelope) override;
    void PostToHub(std::unique_ptr<Quorvel::Interface::Hub::Message> envelope) override;

private:
    CQuorvelEffect& m_Effect;
    Quorvel::CQuorvelVendorChannel m_Channel;
    Quorvel::CQuorvelExtendedProcessInput m_ExtendedInput;
    // The model answers its names by value; -5975 hands out characters that
    // must outlive the call, so they are kept here until the next request.
    mutable std::vector<std::string> m_vCustomNamesShown;
};
