#pragma once
// Whether two process states count as the same: 0, else the code of the first
// difference found. Parameters compare at the model's quantisation.

#include <cstdint>

#include "state/IQuorvelStateModel.h"
#include "state/records/ProcessStateRecord.h"

enum ProcessStateDifference : int32_t {
    kStatesEqual = 0,
    kHostDetailsDiffer = 1,         // host details in one only, sub-plug-in count, signal chain
    kProcessDetailsDiffer = 3,      // details in one only, bypass, smooth bypass, program, stored state
    kProjectSpecificDiffer = 5,
    kParameterDiffers = 6,          // a parameter or an extended feature
    kSubPluginIdentityDiffers = 8,  // slot, plug-in identifier or page table
    kSubPluginChunkDiffers = 9,     // the saved chunk against the slot's current state
    kParameterMappingDiffers = 10,
};

// lenient: the preset-modified check passes the preset's
// translated_from_old_format; the host application's query passes true when
// its float argument is above 0.5.
int32_t CompareProcessStates(const ProcessStateRecord& self, const ProcessStateRecord& other,
                             const IQuorvelStateModel& model, bool lenient);
int32_t CompareProjectSpecific(const ProcessStateRecord& self, const ProcessStateRecord& other,
                               const IQuorvelStateModel& model);
int32_t CompareExtendedFeatures(const Quorvel::ExtendedFeaturesList& self, const Quorvel::ExtendedFeaturesList& other,
                                const IQuorvelStateModel& model);
int32_t CompareProcessDetails(const ProcessDetailsRecord& self, const ProcessDetailsRecord& other,
                              const IQuorvelStateModel& model, bool lenient);
int32_t CompareQsxHostDetails(const QsxHostDetailsRecord& self, const QsxHostDetailsRecord& other,
                              const IQuorvelStateModel& model, bool lenient);
int32_t CompareSubPlugins(const SubPluginRecord& self, const SubPluginRecord& other, const IQuorvelStateModel& model,
                          bool lenient);
// "<standard>" and "Default" name the same table.
bool SamePageTable(const std::string& a, const std::string& b);
int32_t CompareParameters(const Quorvel::Parameter& a, const Quorvel::Parameter& b, const IQuorvelStateModel& model);
// A value as the comparison sees it: quantised to the step count, clamped to 0..1.
float ComparableParameterValue(float value, int32_t stepCount);
