#pragma once

// One base for the circuit models: a module describes itself in one struct
// (its rate records, tables, parameter rows, kernel record and scratch, and its
// two kernel calls), and CircuitModel<Module> is the model over one rate
// record. Each rate class is then one line (RateModel), and a holder builds the
// class of its rate with AdoptModelAtRate.
//
// A module struct provides:
//   using Rate, Record, Scratch;       // Scratch may be void: no scratch
//   static constexpr int kTableCount, kParamCount;
//   static constexpr const int (&kTableSlots)[8];   value-table slots of the tables
//   static const ParameterDefinition* Parameters();
//   static const Rate& RateAt(int eRate);
//   static const char* Name(int eRate);
//   static const float* Table(int eRate, int k);  static int TableLength(int eRate, int k);
//   static Record MakeRecord(int eRate);
//   static int Latency(const Rate&);               the rate's delay in frames
//   static bool PrepareBlock(KernelContext&);       false: the call is refused
//   static void Block(const KernelContext&, const Record&);
//   static void Control(const KernelContext&, const Rate&, const Record&);
//   static void Publish(CircuitModel<Module>&, const float* pValues);  after an update

#include <cstdio>
#include <memory>
#include <type_traits>
#include <utility>

#include "engine/CQuorvelAmp.h"
#include "engine/CQuorvelKavrin.h"
#include "models/common/ModelKernelContext.h"

namespace circuit
{

template <class Module>
class CircuitModel : public CQuorvelAmp
{
public:
    using Rate = typename Module::Rate;
    using Record = typename Module::Record;
    using Scratch = typename Module::Scratch;

    static constexpr const auto& kModelVectorTables = Module::kTableSlots;

    explicit CircuitModel(int eRate)
        : m_info(Module::RateAt(eRate)), m_record(Module::MakeRecord(eRate)), m_pScratch(MakeScratch())
    {
        m_iSampleRate = m_info.iSampleRate;
        // The compressor's classes also set an integer field of the base to 1 that
        // nothing of any model, holder or engine reads back; the base keeps no
        // such field, so there is nothing to write.
        std::snprintf(m_szModelName, sizeof m_szModelName, "%s", Module::Name(eRate));
        for (int k = 0; k < Module::kTableCount; ++k)
            m_aValueTables[kModelVectorTables[k]].AppendFloats(Module::Table(eRate, k), Module::TableLength(eRate, k),
                                                               false, false);
        m_bWritesOwnMeters = true; // the control update publishes whatever the model reports
        DefineParameterTable(Module::Parameters(), Module::kParamCount);
    }

    ~CircuitModel() override { DeleteParameters(); }

    void ProcessBlockFloat(float** ppIn, float** ppOut, int iFrames, bool bMonoIn, bool bMonoOut, float fGain,
                           float** ppSidechain, int iSidechainChannels, int, void* pEvents, int iOffset,
                           void*) override
    {
        KernelContext ctx = MakeBlockContext(*this, kModelVectorTables, ppIn, ppOut, iFrames, bMonoIn, bMonoOut, fGain,
                                             ppSidechain, iSidechainChannels, pEvents, iOffset, ScratchData());
        if (Module::PrepareBlock(ctx))
            Module::Block(ctx, m_record);
    }

    void ControlUpdate(bool bSwapped, int iSidechainChannels, int iOffset, int iCount, int iEventCount,
                       void* pEvents) override
    {
        float afValues[Module::kParamCount];
        for (int i = 0; i < Module::kParamCount; ++i)
            afValues[i] = m_pParameters[i].m_fValue;
        const KernelContext ctx = MakeControlContext(*this, kModelVectorTables, bSwapped, iSidechainChannels, iOffset,
                                                     iCount, iEventCount, pEvents, afValues);
        Module::Control(ctx, m_info, m_record);
        Module::Publish(*this, afValues);
    }

    int GetLatency() override { return Module::Latency(m_info); }
    int GetNumInputs() override { return 2; }
    int GetNumOutputs() override { return 2; }
    int GetControlInterval() override { return m_info.iControlInterval; }

    float* ModelVector(int k) const { return TableData(kModelVectorTables[k]); }
    const Rate& Info() const { return m_info; }

    // For the module's Publish: the record the kernel reported into.
    CQuorvelParameter& Parameter(int i) { return m_pParameters[i]; }

private:
    struct NoScratch
    {
    };
    using ScratchHolder = std::conditional_t<std::is_void_v<Scratch>, NoScratch, std::unique_ptr<
        std::conditional_t<std::is_void_v<Scratch>, NoScratch, Scratch>>>;

    static ScratchHolder MakeScratch()
    {
        if constexpr (std::is_void_v<Scratch>)
            return {};
        else
            return std::make_unique<Scratch>();
    }

    void* ScratchData()
    {
        if constexpr (std::is_void_v<Scratch>)
            return nullptr;
        else
            return m_pScratch.get();
    }

    const Rate& m_info;
    const Record m_record;
    // The audio kernel's scratch: in the model, not on the host's stack.
    ScratchHolder m_pScratch;
};

// One rate class: the module's model over the rate record eRate.
template <class Model, int eRate>
class RateModel : public Model
{
public:
    RateModel() : Model(eRate) {}
};

// The holder's rates, in rate-index order.
inline constexpr int kModelRates[6] = {44100, 48000, 88200, 96000, 176400, 192000};

// Builds the one of the six rate classes (in rate-index order) whose rate is
// iSampleRate; nullptr for any other rate.
template <class... RateClasses>
std::unique_ptr<CQuorvelAmp> MakeModelAtRate(int iSampleRate)
{
    static_assert(sizeof...(RateClasses) == 6, "one class per rate");
    std::unique_ptr<CQuorvelAmp> pModel;
    int i = 0;
    ((iSampleRate == kModelRates[i++] && !pModel ? (void)(pModel = std::make_unique<RateClasses>()) : (void)0), ...);
    return pModel;
}

// A holder's set-up: adopts the class of its rate and reports whether it had
// one. The holder's display set-up follows only when this answers true.
template <class... RateClasses>
bool AdoptModelAtRate(CQuorvelKavrin& holder, int iSampleRate)
{
    std::unique_ptr<CQuorvelAmp> pModel = MakeModelAtRate<RateClasses...>(iSampleRate);
    holder.m_bSupported = pModel != nullptr;
    if (!pModel)
        return false;
    holder.AdoptModel(std::move(pModel));
    return true;
}

} // namespace circuit
