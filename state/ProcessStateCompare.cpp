/*
 * Decides whether two process states count as equal and returns the code of the first difference
 * met. CompareProcessStates is the way in: it checks project data, then extended features, then
 * the process details, which go on to host details, sub-plug-ins and mapping. Parameters and
 * extended features share one route: the entries of both lists are grouped by index, locked ones
 * left out when the filter is on, and compared at the model's step count. The two sides are not
 * interchangeable, because a sub-plug-in chunk is taken from self and measured against the model's
 * slot.
 */
#include "state/ProcessStateCompare.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/message_differencer.h>

#include <cmath>
#include <map>
#include <string_view>
#include <vector>

#include "engine/PluginFormatSettings.h"
#include "state/ProcessStateCapture.h"

namespace {

using ParameterGroups = std::map<int32_t, std::vector<const Quorvel::Parameter*>>;

// A NaN fails both tests and is returned as it came.
float Clamp01(float value)
{
    if (value < 0.0f)
        return 0.0f;
    if (value > 1.0f)
        return 1.0f;
    return value;
}

// Off in one case only: locks are suspended and the model does not disregard locked parameters
// when comparing.
bool LockFilterOn(const IQuorvelStateModel& model)
{
    return !model.AreLocksSuspended() || model.DisregardLockedParametersWhenComparing();
}

template <typename List>
void AddToGroups(ParameterGroups& groups, const List& list, bool bFilter, const std::set<int32_t>& locked)
{
    for (const auto& parameter : list)
        if (!bFilter || locked.count(parameter.index) == 0)
            groups[parameter.index].push_back(&parameter);
}

// The groups point into both lists, so the lists must outlive them. The map keeps indexes in
// ascending order, so the comparison stops at the lowest index that differs.
template <typename List>
ParameterGroups GroupByIndex(const List& self, const List& other, bool bFilter, const std::set<int32_t>& locked)
{
    ParameterGroups groups;
    AddToGroups(groups, self, bFilter, locked);
    AddToGroups(groups, other, bFilter, locked);
    return groups;
}

// One entry against its reference, two against each other; more are not compared.
template <typename Reference>
int32_t CompareGroups(const ParameterGroups& groups, const IQuorvelStateModel& model, Reference reference)
{
    for (const auto& [iIndex, members] : groups) {
        int32_t iResult = kStatesEqual;
        // A single entry may come from either list. A parameter missing on one side therefore
        // counts as equal as long as the other side holds the reference value.
        if (members.size() == 1)
            iResult = CompareParameters(*members[0], Quorvel::Parameter(iIndex, {}, reference(iIndex)), model);
        else if (members.size() == 2)
            iResult = CompareParameters(*members[0], *members[1], model);
        if (iResult != kStatesEqual)
            return iResult;
    }
    return kStatesEqual;
}

// Without a zero byte find returns npos, and the minimum turns that into the full length. The view
// points into the argument and must not outlive it.
std::string_view UpToFirstZero(const std::string& bytes)
{
    return std::string_view(bytes.data(), std::min(bytes.find('\0'), bytes.size()));
}

}  // namespace

float ComparableParameterValue(float value, int32_t stepCount)
{
    // Also takes in a step count of -1, and keeps the division below away from zero intervals.
    if (stepCount <= 1)
        return Clamp01(value);
    // Five steps have four intervals of 0.25: 0.39 × 5 = 1.95 truncates to 1 and gives 0.25, while
    // 0.4 reaches 2 and gives 0.5. With 2000 steps the value is rounded to the nearest 1/1999
    // instead.
    const float fIntervals = static_cast<float>(stepCount - 1);
    const float fStep = 1.0f / fIntervals;
    // Kept in float: a NaN stays NaN and compares as different.
    const float fSteps = stepCount >= 1001 ? std::trunc(value * fIntervals + 0.5f)
                                           : std::trunc(value * static_cast<float>(stepCount));
    // At five steps 1.0 truncates to 5, and 5 × 0.25 = 1.25 has to be brought back to 1.
    return Clamp01(fSteps * fStep);
}

int32_t CompareParameters(const Quorvel::Parameter& a, const Quorvel::Parameter& b, const IQuorvelStateModel& model)
{
    if (a.index != b.index)
        return kParameterDiffers;
    const int32_t iSteps = model.GetParameterStepCount(a.index);
    const float x = ComparableParameterValue(a.value, iSteps);
    const float y = ComparableParameterValue(b.value, iSteps);
    // Any comparison with a NaN using < is false, so a NaN ends up as a difference. Turning the
    // test round to >= would call it equal.
    return std::fabs(x - y) < 0.0001f ? kStatesEqual : kParameterDiffers;
}

bool SamePageTable(const std::string& a, const std::string& b)
{
    return a == b || (a == "<standard>" && b == "Default") || (a == "Default" && b == "<standard>");
}

int32_t CompareSubPlugins(const SubPluginRecord& self, const SubPluginRecord& other, const IQuorvelStateModel& model,
                          bool lenient)
{
    if (self.subplugin_index != other.subplugin_index || self.plugin_id != other.plugin_id ||
        !SamePageTable(self.pagetable, other.pagetable))
        return kSubPluginIdentityDiffers;
    // The chunk in other is not looked at: the question is whether the model's slot matches what
    // self saved.
    return model.CompareSubPluginChunk(self.subplugin_index, self.subplugin_chunk, lenient) ? kStatesEqual
                                                                                              : kSubPluginChunkDiffers;
}

int32_t CompareQsxHostDetails(const QsxHostDetailsRecord& self, const QsxHostDetailsRecord& other,
                              const IQuorvelStateModel& model, bool lenient)
{
    if (self.subPlugins.size() != other.subPlugins.size())
        return kHostDetailsDiffer;
    // The size check above keeps other.subPlugins[i] in range. Entries pair up by position, so the
    // same sub-plug-ins in another order differ. The inner if relies on kStatesEqual being 0.
    for (size_t i = 0; i < self.subPlugins.size(); ++i)
        if (const int32_t iResult = CompareSubPlugins(self.subPlugins[i], other.subPlugins[i], model, lenient))
            return iResult;
    // A chain in one record only is no difference, unlike host details in one only.
    if (!self.signalChain || !other.signalChain)
        return kStatesEqual;
    if (self.signalChain->size() != other.signalChain->size())
        return kHostDetailsDiffer;
    for (size_t i = 0; i < self.signalChain->size(); ++i)
        if ((*self.signalChain)[i].moduleId != (*other.signalChain)[i].moduleId)
            return kHostDetailsDiffer;
    return kStatesEqual;
}

int32_t CompareProcessDetails(const ProcessDetailsRecord& self, const ProcessDetailsRecord& other,
                              const IQuorvelStateModel& model, bool lenient)
{
    // Inside the maker's host application a converted preset only has to
    // match in what the host can check.
    const bool bValuesChecked =
        !(model.GetHostMode() == kHostModeMakerHost && lenient && !model.IsStreamingDisplayOpen());
    // When this block is skipped, stored state, host details and mapping are still compared below.
    if (bValuesChecked) {
        if (self.bypass != other.bypass || self.smooth_bypass != other.smooth_bypass ||
            self.active_program != other.active_program)
            return kProcessDetailsDiffer;
        const auto groups =
            GroupByIndex(self.parameters, other.parameters, LockFilterOn(model), model.GetLockedParameters());
        ParameterGroups compared;
        // The counter is dropped as a whole group, so it cannot differ even when one side alone
        // holds it and it would be measured against its default.
        for (const auto& [iIndex, members] : groups)
            if (model.GetParameterName(iIndex, 1000) != kInternalChangeCounterName)
                compared.emplace(iIndex, members);
        // Reference for a parameter saved on one side only. Strict mode takes the default. Lenient
        // mode does so for parameters in the state and measures the others against the model's
        // current value, or -1 for an index out of range.
        const int32_t iResult = CompareGroups(compared, model, [&](int32_t iIndex) {
            if (!lenient || model.IsParameterInState(iIndex))
                return model.GetParameterDefault(iIndex);
            return iIndex >= 0 && iIndex < model.GetNumParameters() ? model.GetParameterValue(iIndex) : -1.0f;
        });
        if (iResult != kStatesEqual)
            return iResult;
    }

    if (UpToFirstZero(self.stored_state) != UpToFirstZero(other.stored_state))
        return kProcessDetailsDiffer;

    if (self.hostDetails && !other.hostDetails)
        return kHostDetailsDiffer;
    if (self.hostDetails && other.hostDetails) {
        if (const int32_t iResult = CompareQsxHostDetails(*self.hostDetails, *other.hostDetails, model, lenient))
            return iResult;
    }
    if (!self.hostDetails && other.hostDetails)
        return kHostDetailsDiffer;

    if (!self.parameterMapping && !other.parameterMapping)
        return kStatesEqual;
    if (!self.parameterMapping || !other.parameterMapping)
        return kParameterMappingDiffers;
    return MacrosEqual(*self.parameterMapping, *other.parameterMapping) ? kStatesEqual : kParameterMappingDiffers;
}

int32_t CompareExtendedFeatures(const Quorvel::ExtendedFeaturesList& self, const Quorvel::ExtendedFeaturesList& other,
                                const IQuorvelStateModel& model)
{
    const auto groups = GroupByIndex(self, other, LockFilterOn(model), model.GetLockedExtendedFeaturesParameters());
    return CompareGroups(groups, model, [&](int32_t iIndex) {
        return iIndex < 0 ? -1.0f : model.GetExtendedFeatureResetValue(iIndex);
    });
}

int32_t CompareProjectSpecific(const ProcessStateRecord& self, const ProcessStateRecord& other,
                               const IQuorvelStateModel& model)
{
    // The model takes over before the null checks, so it may get records without project data.
    // Note that other goes first in the call.
    if (model.HandlesProjectSpecificComparison())
        return model.CompareProjectSpecificState(other, self) ? kStatesEqual : kProjectSpecificDiffer;
    // Two empty messages of any type are equal.
    if (!self.projectSpecific && !other.projectSpecific)
        return kStatesEqual;

    const std::string& sTypeUrl = other.projectSpecific ? other.projectSpecific->type_url()
                                                        : self.projectSpecific->type_url();
    // An Any names its type after the last slash. Without a slash, npos + 1 wraps to 0 and the
    // whole string is used.
    const std::string sTypeName = sTypeUrl.substr(sTypeUrl.find_last_of('/') + 1);
    // The pool knows the message types compiled into the program; a type it lacks counts as
    // different even when both sides hold the same bytes.
    const auto* pDescriptor = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(sTypeName);
    if (pDescriptor == nullptr)
        return kProjectSpecificDiffer;
    // Declared before the messages so that it is destroyed after them: they depend on the factory
    // that made their prototype.
    google::protobuf::DynamicMessageFactory factory;
    const google::protobuf::Message* pPrototype = factory.GetPrototype(pDescriptor);
    std::unique_ptr<google::protobuf::Message> upSelf(pPrototype->New());
    std::unique_ptr<google::protobuf::Message> upOther(pPrototype->New());
    // Fails when the bytes do not parse or when self's type is not the one looked up. A side
    // without data stays an empty message, and so equals one with no fields set.
    if (self.projectSpecific && !self.projectSpecific->UnpackTo(upSelf.get()))
        return kProjectSpecificDiffer;
    if (other.projectSpecific && !other.projectSpecific->UnpackTo(upOther.get()))
        return kProjectSpecificDiffer;
    return google::protobuf::util::MessageDifferencer::Equals(*upSelf, *upOther) ? kStatesEqual
                                                                                : kProjectSpecificDiffer;
}

int32_t CompareProcessStates(const ProcessStateRecord& self, const ProcessStateRecord& other,
                             const IQuorvelStateModel& model, bool lenient)
{
    if (self.projectSpecific || other.projectSpecific) {
        if (const int32_t iResult = CompareProjectSpecific(self, other, model))
            return iResult;
    }
    if (model.IsMultiModule() && (self.extendedFeatures || other.extendedFeatures)) {
        // A missing list is treated as an empty one, so a lone entry on the other side is held
        // against its reset value.
        static const Quorvel::ExtendedFeaturesList s_Empty;
        const int32_t iResult = CompareExtendedFeatures(self.extendedFeatures ? *self.extendedFeatures : s_Empty,
                                                        other.extendedFeatures ? *other.extendedFeatures : s_Empty,
                                                        model);
        if (iResult != kStatesEqual)
            return iResult;
    }
    if (self.processDetails && other.processDetails)
        return CompareProcessDetails(*self.processDetails, *other.processDetails, model, lenient);
    if (self.processDetails || other.processDetails)
        return kProcessDetailsDiffer;
    return kStatesEqual;
}
