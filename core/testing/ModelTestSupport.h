#pragma once
// Fixtures shared by the model's tests.

#include <cstdint>
#include <functional>
#include <vector>

#include "core/CQuorvelObserver.h"
#include "core/testing/CQuorvelTestModel.h"

// Records every change mask the model announces.
class MaskRecorder : public CQuorvelObserver
{
public:
    bool OnNotify(std::uint32_t uMask) override
    {
        m_vMasks.push_back(uMask);
        if (m_fnOnNotify)
            m_fnOnNotify(uMask);
        return m_bAnswer;
    }

    // Masks other than the "everything" of attaching and detaching.
    std::vector<std::uint32_t> Changes() const
    {
        std::vector<std::uint32_t> v;
        for (std::uint32_t u : m_vMasks) {
            if (u != 0xFFFFFFFFu)
                v.push_back(u);
        }
        return v;
    }

    std::size_t Count(std::uint32_t uMask) const
    {
        std::size_t n = 0;
        for (std::uint32_t u : m_vMasks)
            n += u == uMask ? 1 : 0;
        return n;
    }

    void Clear() { m_vMasks.clear(); }

    std::vector<std::uint32_t> m_vMasks;
    std::function<void(std::uint32_t)> m_fnOnNotify;
    bool m_bAnswer = true;
};

// A test model with a recorder attached; the attach notification is cleared.
struct ObservedModel
{
    explicit ObservedModel(PluginFormatSettings settings = PluginFormatSettings()) : model(settings)
    {
        model.AddObserver(&recorder);
        recorder.Clear();
    }
    ~ObservedModel() { model.RemoveObserver(&recorder); }

    CQuorvelTestModel model;
    MaskRecorder recorder;
};
