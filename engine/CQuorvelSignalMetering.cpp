/*
 * Keeps analysis probes in two groups of six slots, feeds them audio and lets host threads add,
 * change, read and remove them. Audio comes in through FeedProbes, is cut into short pieces and
 * reaches each fed slot under a use count; every pointer change goes through Replace, which waits
 * for that count before deleting. Rate and latency changes only raise a dirty flag, and the next
 * GetProbeData of a slot rebuilds the probes on the reader's thread. Ids from 12 upwards bypass
 * the slots and go to handles in the probe map.
 */
#include "engine/CQuorvelSignalMetering.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace {

std::atomic<ProbeFactoryFunction> g_InstalledFactory{nullptr};
std::atomic<ProbeValidator> g_InstalledValidator{nullptr};

// Channels passed on when a long feed is cut into pieces (probes read two).
constexpr int kMaxPieceChannels = 16;

}  // namespace

void CQuorvelSignalMetering::InstallProbeFactory(ProbeFactoryFunction factory, ProbeValidator validator)
{
    // The validator goes in first, so there is no moment when the new factory stands beside the
    // old validator.
    g_InstalledValidator.store(validator);
    g_InstalledFactory.store(factory);
}

// Counts above six are cut so the feed loops stay inside the arrays. A negative count passes
// through and simply makes its loop run zero times.
CQuorvelSignalMetering::CQuorvelSignalMetering(int iFedTypedSlots, int iFedEqSlots)
    : m_iFedTypedSlots(std::min(iFedTypedSlots, kGroupSize)), m_iFedEqSlots(std::min(iFedEqSlots, kGroupSize))
{
    // Without a starting time the first read would report the whole span since the clock's epoch
    // as elapsed.
    m_aLastRead.fill(std::chrono::steady_clock::now());
}

// Slots hold raw pointers, so each probe has to be deleted by hand; Replace does it after any
// reader still inside has left.
CQuorvelSignalMetering::~CQuorvelSignalMetering()
{
    m_ProbeMap.clear();  // handles release their probes before the slots go
    for (int k = kGroupSize - 1; k >= 0; --k)
        Replace(m_aEqSlots[static_cast<size_t>(k)], nullptr);
    for (int k = kGroupSize - 1; k >= 0; --k)
        Replace(m_aTypedSlots[static_cast<size_t>(k)], nullptr);
}

// Comparing the exchanged old value marks the probes dirty only on a real change. Setting 44100 on
// a new object, for example, causes no rebuild.
void CQuorvelSignalMetering::SetMeteringSampleRate(int iRate)
{
    if (m_iSampleRate.exchange(iRate) != iRate)
        m_bDirty.exchange(true);
}

void CQuorvelSignalMetering::UpdateMeteringLatency(int iSamples)
{
    // The plain load comes first because this runs before every block and the value rarely
    // differs, so the usual call writes nothing. Only the flag is raised here; the rebuild, which
    // allocates and may wait, is left to GetProbeData.
    if (m_iLatency.load() != iSamples && m_iLatency.exchange(iSamples) != iSamples)
        m_bDirty.exchange(true);
}

void CQuorvelSignalMetering::FeedProbes(float* const* ppBuffers, int iPosition, int iChannels, int iFrames)
{
    // No typed slot fed: nothing at all (a negative count feeds the
    // equaliser slots alone).
    if (m_iFedTypedSlots == 0 || iFrames <= 0)
        return;
    // Short feeds pass straight on with their full channel count. Without buffers or channels
    // there is nothing to advance through, so a single piece goes out.
    if (iFrames <= kSilentFrames || ppBuffers == nullptr || iChannels <= 0)
    {
        FeedPiece(ppBuffers, iPosition, iChannels, std::min(iFrames, kSilentFrames));
        return;
    }
    // Probes take at most 1,024 frames at a time.
    const int iPieceChannels = std::min(iChannels, kMaxPieceChannels);
    // The pointer list sits on the stack, which spares the audio thread an allocation but fixes
    // the number of channels a cut feed can carry.
    float* apPiece[kMaxPieceChannels];
    for (int iDone = 0; iDone < iFrames; iDone += kSilentFrames)
    {
        for (int c = 0; c < iPieceChannels; ++c)
            apPiece[c] = ppBuffers[c] != nullptr ? ppBuffers[c] + iDone : nullptr;
        // 2500 frames go out as 1024, 1024 and 452. At the output position every piece also runs
        // the analysis, so that feed analyses three times.
        FeedPiece(apPiece, iPosition, iPieceChannels, std::min(kSilentFrames, iFrames - iDone));
    }
}

void CQuorvelSignalMetering::FeedPiece(float* const* ppBuffers, int iPosition, int iChannels, int iFrames)
{
    // An empty slot is passed over without raising its count: a probe
    // published meanwhile is fed from the next block on, and the pointer used
    // is the one read under the count.
    for (int k = 0; k < m_iFedTypedSlots; ++k)
    {
        Slot& slot = m_aTypedSlots[static_cast<size_t>(k)];
        if (slot.pProbe.load() == nullptr)
            continue;
        SlotUse use(slot);
        if (IQuorvelProbe* pProbe = use.Get())
            pProbe->Feed(ppBuffers, iPosition, iChannels, iFrames);
    }
    // Other positions only deliver input. The output position closes the round: the typed probes
    // have all been fed this piece before the first one analyses.
    if (iPosition != kPositionOutput)
        return;
    for (int k = 0; k < m_iFedTypedSlots; ++k)
    {
        Slot& slot = m_aTypedSlots[static_cast<size_t>(k)];
        if (slot.pProbe.load() == nullptr)
            continue;
        SlotUse use(slot);
        if (IQuorvelProbe* pProbe = use.Get())
            pProbe->Analyse();
    }
    for (int k = 0; k < m_iFedEqSlots; ++k)
    {
        SlotUse use(m_aEqSlots[static_cast<size_t>(k)]);
        IQuorvelProbe* pProbe = use.Get();
        // Equaliser probes get a frame count but no audio. One with an update pending is left
        // alone here, because GetProbeData feeds it from the reading thread.
        if (pProbe != nullptr && !pProbe->m_bUpdatePending.load())
            pProbe->Feed(nullptr, iPosition, 0, iFrames);
    }
}

void CQuorvelSignalMetering::FeedProbesAtPosition(int iPosition, int iFrames)
{
    // A one-entry channel list pointing at the shared zero buffer. Every piece reuses that buffer,
    // so its contents must stay zero.
    float* pSilent = m_afSilent;
    for (int iDone = 0; iDone < iFrames; iDone += kSilentFrames)
        FeedProbes(&pSilent, iPosition, 1, std::min(kSilentFrames, iFrames - iDone));
}

// Ids 0 to 5 are typed slots and 6 to 11 equaliser slots, so id 8 is equaliser slot 2. Map ids and
// negative ids give null.
CQuorvelSignalMetering::Slot* CQuorvelSignalMetering::SlotOfId(int iId)
{
    if (iId >= 0 && iId < kGroupSize)
        return &m_aTypedSlots[static_cast<size_t>(iId)];
    if (iId >= kGroupSize && iId < 2 * kGroupSize)
        return &m_aEqSlots[static_cast<size_t>(iId - kGroupSize)];
    return nullptr;
}

// Takes ownership of pNew, which may be null. The swap must come before the wait: readers raise
// the count and then load the pointer, so whoever got the old probe is already counted, and later
// readers get the new one. Never call this while holding a SlotUse on the same slot, as the count
// could then not reach zero and the loop would not end.
void CQuorvelSignalMetering::Replace(Slot& slot, IQuorvelProbe* pNew)
{
    IQuorvelProbe* pOld = slot.pProbe.exchange(pNew);
    while (slot.iUseCount.load() > 0)
        std::this_thread::yield();
    delete pOld;
}

ProbeInputMap CQuorvelSignalMetering::InputCounts(const ProbeSetting& setting, int iFirstPosition) const
{
    // Every module's input-count tables hold 1 or 0, and 0 reads as 1.
    ProbeInputMap inputs;
    // Only the 20 positions from iFirstPosition on are taken: 100 to 119 for typed probes, 150 to
    // 169 for equaliser probes. A position listed twice still gives one entry of 1.
    for (const auto& configuration : setting.configurations())
        for (int iPosition : configuration.inputs())
            if (iPosition >= iFirstPosition && iPosition < iFirstPosition + 20)
                inputs[iPosition] = 1;
    return inputs;
}

// This object's own validator takes precedence over the installed one; with neither, every setting
// passes.
bool CQuorvelSignalMetering::IsAcceptable(const ProbeSetting& setting) const
{
    const ProbeValidator validator = m_Validator != nullptr ? m_Validator : g_InstalledValidator.load();
    return validator == nullptr || validator(setting, m_iSampleRate.load(), m_iLatency.load());
}

// An own factory settles the matter even when it returns null; the installed one is not tried
// after it.
std::unique_ptr<IQuorvelProbe> CQuorvelSignalMetering::Build(const ProbeSetting& setting,
                                                            const BandDataSource& source) const
{
    if (m_Factory)
        return m_Factory(setting, m_iSampleRate.load(), m_iLatency.load(), source);
    if (const ProbeFactoryFunction factory = g_InstalledFactory.load())
        return factory(setting, m_iSampleRate.load(), m_iLatency.load(), source);
    return nullptr;
}

int CQuorvelSignalMetering::AddProbe(const ProbeSetting& setting)
{
    if (!IsAcceptable(setting))
        return -1;
    const bool bEq = setting.type() == kProbeTypeEqProbe;
    auto& group = bEq ? m_aEqSlots : m_aTypedSlots;
    for (int k = 0; k < kGroupSize; ++k)
    {
        Slot& slot = group[static_cast<size_t>(k)];
        bool bFree;
        {
            SlotUse use(slot);
            // A slot that lost its probe in a rebuild still keeps its setting and is not free,
            // otherwise a new probe would take over an id that is in use. The guard's scope ends
            // before CreateProbe, whose Replace waits for the count to reach zero.
            bFree = use.Get() == nullptr && !slot.bHasSetting;
        }
        if (bFree)
        {
            CreateProbe(k, setting);
            return bEq ? kGroupSize + k : k;
        }
    }
    return -1;
}

// Does not ask the validator; AddProbe, SetProbe and RebuildAll do that before calling. The old
// probe stays in place and can still be fed while the new one is built.
void CQuorvelSignalMetering::CreateProbe(int iSlot, const ProbeSetting& setting)
{
    if (iSlot < 0 || iSlot >= kGroupSize)
        return;
    const ProbeSetting copy = setting;
    std::unique_ptr<IQuorvelProbe> pProbe;
    switch (copy.type())
    {
    case kProbeTypeSpectralAnalyzer:
    case kProbeTypeSampleGrabber:
    case kProbeTypeOscilloscope:
    case kProbeTypePeakMeter:
    case kProbeTypeLufsMeter:
        // Typed probes get an empty curve source; only equaliser probes receive the display-data
        // callback.
        if ((pProbe = Build(copy, BandDataSource())))
            pProbe->SetupInputs(InputCounts(copy, kCustomDspFirst));
        break;
    case kProbeTypeEqProbe:
        if ((pProbe = Build(copy, m_BandDataSource)))
            pProbe->SetupInputs(InputCounts(copy, kDspDataFirst));
        break;
    default:
        return;  // RMS meters and unknown types have no probe
    }
    Slot& slot = copy.type() == kProbeTypeEqProbe ? m_aEqSlots[static_cast<size_t>(iSlot)]
                                                 : m_aTypedSlots[static_cast<size_t>(iSlot)];
    // The setting is kept even when no probe was built, so RebuildAll can try again later. The
    // inputs are set up before Replace, since the audio thread may use the probe as soon as it is
    // published.
    slot.setting = copy;
    slot.bHasSetting = true;
    Replace(slot, pProbe.release());
}

IQuorvelProbeHandle& CQuorvelSignalMetering::MapEntry(int iId) const
{
    const auto it = m_ProbeMap.find(iId);
    if (it == m_ProbeMap.end())
        throw std::out_of_range("no probe handle with that id");
    return *it->second;
}

bool CQuorvelSignalMetering::SetProbe(int iId, const ProbeSetting& setting)
{
    if (iId >= kFirstMapId)
        return MapEntry(iId).SetSetting(setting);
    if (iId < 0 || iId >= 2 * kGroupSize || !IsAcceptable(setting))
        return false;
    if (iId < kGroupSize)
    {
        Slot& slot = m_aTypedSlots[static_cast<size_t>(iId)];
        {
            SlotUse use(slot);
            IQuorvelProbe* pProbe = use.Get();
            // ApplyProbeSetting answers false when the probe took the setting in place. Then only
            // the kept copy is updated and the probe goes on with its accumulated state.
            if (pProbe != nullptr && !pProbe->ApplyProbeSetting(setting, m_iSampleRate.load(), m_iLatency.load()))
            {
                slot.setting = setting;
                return true;
            }
        }
        // Reached for an empty slot or a change that needs a new probe, after the guard above has
        // dropped its count.
        CreateProbe(iId, setting);
        return true;
    }
    // Equaliser slots have no in-place path: each accepted setting builds a new probe.
    if (setting.type() == kProbeTypeEqProbe)
        CreateProbe(iId - kGroupSize, setting);
    return true;
}

void CQuorvelSignalMetering::RebuildAll()
{
    for (auto* pGroup : {&m_aTypedSlots, &m_aEqSlots})
    {
        for (int k = 0; k < kGroupSize; ++k)
        {
            Slot& slot = (*pGroup)[static_cast<size_t>(k)];
            if (!slot.bHasSetting)
                continue;
            // The probe's own setting: what it was built from, with the
            // parameters it took in place since.
            ProbeSetting copy;
            {
                SlotUse use(slot);
                IQuorvelProbe* pProbe = use.Get();
                // Copied while the guard is held, because GetSetting returns a reference into the
                // probe, which CreateProbe is about to delete.
                copy = pProbe != nullptr ? pProbe->GetSetting() : slot.setting;
            }
            copy.set_sample_rate(m_iSampleRate.load());
            copy.set_latency_in_samples(m_iLatency.load());
            if (IsAcceptable(copy))
            {
                CreateProbe(k, copy);
                continue;
            }
            // Refused at the new rate: the slot empties and keeps the setting
            // for the next rebuild.
            slot.setting = copy;
            Replace(slot, nullptr);
        }
    }
}

ProbeSetting CQuorvelSignalMetering::GetProbeData(int iId)
{
    if (iId >= kFirstMapId)
        return MapEntry(iId).GetData();
    Slot* pSlot = SlotOfId(iId);
    if (pSlot == nullptr)
        return m_DefaultSetting;
    // The flag is cleared before the rebuild, so a rate or latency change arriving during it
    // raises the flag again and the next read picks it up.
    if (m_bDirty.exchange(false))
        RebuildAll();
    const size_t k = static_cast<size_t>(iId % kGroupSize);
    SlotUse use(*pSlot);
    IQuorvelProbe* pProbe = use.Get();
    const auto now = std::chrono::steady_clock::now();
    const double dSeconds = std::chrono::duration<double>(now - m_aLastRead[k]).count();
    m_aLastRead[k] = now;
    if (pProbe == nullptr)
        return pSlot->bHasSetting ? pSlot->setting : m_DefaultSetting;
    // Zero frames and no buffers: this call only gives the probe its turn to take the pending
    // update before its data is read.
    if (iId >= kGroupSize && pProbe->m_bUpdatePending.load())
        pProbe->Feed(nullptr, kPositionOutput, 0, 0);
    return pProbe->GetData(dSeconds);
}

bool CQuorvelSignalMetering::DestroyProbe(int iId)
{
    if (iId >= kFirstMapId)
    {
        const auto it = m_ProbeMap.find(iId);
        if (it == m_ProbeMap.end())
            return false;
        EraseProbe(it);
        return true;
    }
    Slot* pSlot = SlotOfId(iId);
    if (pSlot == nullptr)
        return false;
    // Noted before the slot is cleared, so the answer tells whether there was anything to remove.
    // Clearing bHasSetting also keeps RebuildAll from bringing the probe back.
    const bool bHeld = pSlot->bHasSetting || pSlot->pProbe.load() != nullptr;
    pSlot->bHasSetting = false;
    pSlot->setting = ProbeSetting();
    Replace(*pSlot, nullptr);
    return bHeld;
}

void CQuorvelSignalMetering::FileProbeHandle(int iId, std::unique_ptr<IQuorvelProbeHandle> handle)
{
    // Null handles are turned away because MapEntry dereferences what it finds without checking.
    if (iId >= kFirstMapId && handle)
        m_ProbeMap.emplace(iId, std::move(handle));
}

// Code walking the map has to go on from the returned iterator, as the erased one is no longer
// valid.
CQuorvelSignalMetering::ProbeMap::iterator CQuorvelSignalMetering::EraseProbe(ProbeMap::iterator entry)
{
    // The handle goes after the entry: its release may reach this map again.
    std::unique_ptr<IQuorvelProbeHandle> handle = std::move(entry->second);
    const auto next = m_ProbeMap.erase(entry);
    handle.reset();
    return next;
}

// Only typed slots and map handles are reset; equaliser ids are ignored, while an unknown map id
// throws from MapEntry.
void CQuorvelSignalMetering::ResetProbe(int iId)
{
    if (iId >= kFirstMapId)
    {
        MapEntry(iId).Reset();
        return;
    }
    if (iId < 0 || iId >= kGroupSize)
        return;
    SlotUse use(m_aTypedSlots[static_cast<size_t>(iId)]);
    if (IQuorvelProbe* pProbe = use.Get())
        pProbe->Reset();
}

bool CQuorvelSignalMetering::HasProbe(int iId)
{
    Slot* pSlot = SlotOfId(iId);
    // The pointer is only compared with null and not followed, so no use count is needed. Map ids
    // answer false here.
    return pSlot != nullptr && (pSlot->bHasSetting || pSlot->pProbe.load() != nullptr);
}
