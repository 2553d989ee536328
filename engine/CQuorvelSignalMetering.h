#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Quorvel.Data.Probe.pb.h"

// Settings of one analysis probe, and what a probe returns when read.
using ProbeSetting = Quorvel::Data::Probe::Setting;

// Input channel count per input position, as a probe's SetupInputs takes it.
using ProbeInputMap = std::map<int, int>;
// The model's display-data curves, copied into every equaliser probe: writes
// iCount linear magnitudes of display-data item iItem (0 ... 8) at the
// frequencies (Hz / 192,000) and answers true, or writes nothing and answers
// false. A flag byte of 0 also passes the curve to the display notification.
using DisplayDataCallback = std::function<bool(float* pOutput, const float* pFrequencies, int iCount,
                                               int iMinusOne, int iItem, unsigned char* pFlag)>;
// The factory's name for it.
using BandDataSource = DisplayDataCallback;

// What the metering needs of a probe object.
class IQuorvelProbe
{
public:
    virtual ~IQuorvelProbe() = default;
    virtual void SetupInputs(const ProbeInputMap& inputs) = 0;
    virtual void Feed(float* const* ppBuffers, int iPosition, int iChannels, int iFrames) = 0;
    virtual void Analyse() = 0;
    // The latest result; fSeconds is the time since the previous read.
    virtual ProbeSetting GetData(double dSeconds) = 0;
    // True when the probe must be rebuilt for the new setting.
    virtual bool ApplyProbeSetting(const ProbeSetting& setting, int iSampleRate, int iLatency) = 0;
    virtual const ProbeSetting& GetSetting() const = 0;
    virtual void Reset() = 0;
    std::atomic<bool> m_bUpdatePending{false};
};

// Builds a probe object for a setting; the probes subsystem installs one.
// Without a factory the metering keeps settings only and feeds nothing.
using ProbeFactory = std::function<std::unique_ptr<IQuorvelProbe>(const ProbeSetting&, int iSampleRate,
                                                                  int iLatency, const BandDataSource&)>;
using ProbeFactoryFunction = std::unique_ptr<IQuorvelProbe> (*)(const ProbeSetting&, int iSampleRate, int iLatency,
                                                                const BandDataSource&);
// True when a probe may be built from the setting at this rate and latency.
using ProbeValidator = bool (*)(const ProbeSetting&, int iSampleRate, int iLatency);

// A probe that lives on another engine's metering, filed in this metering's
// probe map under an id of 12 or more.
class IQuorvelProbeHandle
{
public:
    virtual ~IQuorvelProbeHandle() = default;
    virtual ProbeSetting GetData() = 0;
    virtual bool SetSetting(const ProbeSetting& setting) = 0;
    virtual void Reset() = 0;
};

// The engine's holder of analysis probes, shared with every circuit model.
// Twelve slots (0-5 typed probes, 6-11 equaliser probes), each with a use
// count that readers raise around every use; a writer swaps the pointer and
// waits for the count to drop before deleting the old probe.
class CQuorvelSignalMetering
{
public:
    static constexpr int kSilentFrames = 1024;
    static constexpr int kGroupSize = 6;
    static constexpr int kFirstMapId = 12;

    static constexpr int kProbeTypeSpectralAnalyzer = 1;
    static constexpr int kProbeTypeSampleGrabber = 2;
    static constexpr int kProbeTypeOscilloscope = 3;
    static constexpr int kProbeTypePeakMeter = 4;
    static constexpr int kProbeTypeLufsMeter = 5;
    static constexpr int kProbeTypeRmsMeter = 6;
    static constexpr int kProbeTypeEqProbe = 7;

    static constexpr int kPositionOutput = 200;
    static constexpr int kCustomDspFirst = 100;
    static constexpr int kDspDataFirst = 150;

    using ProbeMap = std::map<int, std::unique_ptr<IQuorvelProbeHandle>>;

    // The counts of typed and equaliser slots fed with audio are module build
    // constants the engine passes on: 0 in every module, so probes are
    // created, set and read but hear nothing.
    explicit CQuorvelSignalMetering(int iFedTypedSlots = 0, int iFedEqSlots = 0);
    ~CQuorvelSignalMetering();
    CQuorvelSignalMetering(const CQuorvelSignalMetering&) = delete;
    CQuorvelSignalMetering& operator=(const CQuorvelSignalMetering&) = delete;

    void SetMeteringSampleRate(int iRate);
    void UpdateMeteringLatency(int iSamples);
    int GetSampleRate() const { return m_iSampleRate.load(); }
    int GetLatency() const { return m_iLatency.load(); }
    bool IsDirty() const { return m_bDirty.load(); }

    // Audio thread.
    void FeedProbes(float* const* ppBuffers, int iPosition, int iChannels, int iFrames);
    void FeedProbesAtPosition(int iPosition, int iFrames);

    // Host threads. A setting the validator refuses changes nothing:
    // AddProbe answers -1, SetProbe false. SetProbe, GetProbeData and
    // ResetProbe of an id of 12 or more that the map lacks raise
    // std::out_of_range.
    int AddProbe(const ProbeSetting& setting);
    void CreateProbe(int iSlot, const ProbeSetting& setting);
    bool SetProbe(int iId, const ProbeSetting& setting);
    ProbeSetting GetProbeData(int iId);
    bool DestroyProbe(int iId);
    void ResetProbe(int iId);
    // True when the slot of this id holds a probe or a kept setting.
    bool HasProbe(int iId);
    // Host threads, before probes are created.
    void SetDisplayDataCallback(DisplayDataCallback callback) { m_BandDataSource = std::move(callback); }
    void SetProbeFactory(ProbeFactory factory) { m_Factory = std::move(factory); }
    void SetProbeValidator(ProbeValidator validator) { m_Validator = validator; }
    // The probes subsystem's factory and validator, for every metering that
    // has no factory of its own; installed once per process.
    static void InstallProbeFactory(ProbeFactoryFunction factory, ProbeValidator validator);
    int TakeNextMapId() { return m_iNextMapId++; }
    // Files a handle under an id of 12 or more (an id already filed keeps its
    // handle; the new one is released).
    void FileProbeHandle(int iId, std::unique_ptr<IQuorvelProbeHandle> handle);
    // Removes the entry and destroys its handle; returns the next entry.
    ProbeMap::iterator EraseProbe(ProbeMap::iterator entry);
    ProbeMap& GetProbeMap() { return m_ProbeMap; }

    const ProbeSetting& GetDefaultSetting() const { return m_DefaultSetting; }

private:
    struct Slot
    {
        std::atomic<IQuorvelProbe*> pProbe{nullptr};
        std::atomic<int> iUseCount{0};
        bool bHasSetting = false;  // host threads only
        ProbeSetting setting;
    };
    // Raises the use count for the lifetime of the guard.
    class SlotUse
    {
    public:
        explicit SlotUse(Slot& slot) : m_Slot(slot) { m_Slot.iUseCount.fetch_add(1); }
        ~SlotUse() { m_Slot.iUseCount.fetch_sub(1); }
        IQuorvelProbe* Get() const { return m_Slot.pProbe.load(); }

    private:
        Slot& m_Slot;
    };

    Slot* SlotOfId(int iId);
    // The handle filed under the id; std::out_of_range when there is none.
    IQuorvelProbeHandle& MapEntry(int iId) const;
    static void Replace(Slot& slot, IQuorvelProbe* pNew);
    ProbeInputMap InputCounts(const ProbeSetting& setting, int iFirstPosition) const;
    bool IsAcceptable(const ProbeSetting& setting) const;
    std::unique_ptr<IQuorvelProbe> Build(const ProbeSetting& setting, const BandDataSource& source) const;
    void RebuildAll();
    void FeedPiece(float* const* ppBuffers, int iPosition, int iChannels, int iFrames);

    const int m_iFedTypedSlots;
    const int m_iFedEqSlots;
    BandDataSource m_BandDataSource;
    ProbeFactory m_Factory;
    ProbeValidator m_Validator = nullptr;
    ProbeMap m_ProbeMap;
    std::array<Slot, kGroupSize> m_aTypedSlots;
    std::array<Slot, kGroupSize> m_aEqSlots;
    int m_iNextMapId = kFirstMapId;
    ProbeSetting m_DefaultSetting;
    // The latency arrives from the audio thread before every block.
    std::atomic<int> m_iSampleRate{44100};
    std::atomic<int> m_iLatency{0};
    std::atomic<bool> m_bDirty{false};
    float m_afSilent[kSilentFrames] = {};
    std::array<std::chrono::steady_clock::time_point, kGroupSize> m_aLastRead;
};
