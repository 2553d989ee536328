#pragma once
// The effect's side of the vendor-specific channel: what the channel asks of
// the effect and its model. Until the parameter model with its hub takes the
// stand-in's place, the custom names, the status text and the streaming flag
// live here, and hub envelopes have no hub to go to.

#include <string>
#include <vector>

#include "core/CQuorvelVendorChannel.h"

class CQuorvelEffect;

class CQuorvelEffectVendor final : public Quorvel::IQuorvelVendorChannelOwner {
public:
    explicit CQuorvelEffectVendor(CQuorvelEffect& effect) : m_Effect(effect), m_Channel(*this) {}

    std::intptr_t Dispatch(std::int32_t index, std::intptr_t value, void* ptr, float opt) {
        return m_Channel.Dispatch(index, value, ptr, opt);
    }

    Quorvel::CQuorvelExtendedProcessInput& GetExtendedProcessInput() override { return m_ExtendedInput; }
    const std::string& GetStatusText() const { return m_sStatusText; }
    bool IsStreamingGuiOpen() const { return m_bStreamingGuiOpen; }

    bool HasHostQuorvelExtensions() const override;
    bool HasHostCockosExtensions() const override;
    CQuorvelEngine* GetEffectEngine() override;
    CQuorvelEngine* GetModelEngine() override;
    bool IsSidechainEnabled() override;
    bool SetStatusText(const std::string& text) override;
    void SetCustomNames(const std::vector<std::string>& names) override { m_vCustomNames = names; }
    const std::vector<std::string>& GetCustomNames() const override { return m_vCustomNames; }
    void SetParameterFromHostApplication(std::int32_t index, float value) override;
    bool ChunkSnapshotMatchesState(const std::string& chunk, bool flag) override;
    void DrainHub() override;
    void EnablePresetManager() override;
    void SetAvailableParameters(std::map<std::int32_t, std::string> names, bool addNewOption,
                                std::map<std::int32_t, LinkedMacro> linked) override;
    void SetDefaultValuesFromChunk(const std::string& chunk) override;
    void SetStreamingGuiOpen(bool open) override { m_bStreamingGuiOpen = open; }
    void PostToHub(std::unique_ptr<Quorvel::Interface::Hub::Message> envelope) override;

private:
    CQuorvelEffect& m_Effect;
    Quorvel::CQuorvelVendorChannel m_Channel;
    Quorvel::CQuorvelExtendedProcessInput m_ExtendedInput;
    std::vector<std::string> m_vCustomNames{std::string(), std::string()};
    std::string m_sStatusText;
    bool m_bStreamingGuiOpen = false;
};
