#pragma once
// The saved processing state of one module instance, in memory, and its
// message form Quorvel.Data.ProcessState.ProcessState.
//
// Records own their parts alone and cannot be copied in C++: a copy is made
// through the message form (CopyProcessState), which leaves every parameter
// name empty, exactly as a state that travelled through a chunk or a preset.

#include "engine/QuorvelEngineConfig.h"
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quorvel.Data.ProcessState.pb.h"
#include "state/records/ParameterMappingRecord.h"
#include "state/records/PatchForwardNodeRecord.h"

class IQuorvelStateModel;

namespace Quorvel {

// One saved parameter. value -1 stands for "no value"; name is what the model
// called the parameter at capture time and never travels in messages.
class Parameter {
public:
    Parameter() = default;
    Parameter(int32_t iIndex, std::string sName, float fValue);
    virtual ~Parameter() = default;
    Parameter(const Parameter&) = default;
    Parameter& operator=(const Parameter&) = default;
    Parameter(Parameter&&) = default;
    Parameter& operator=(Parameter&&) = default;

    // All three members from the model; a parameter named "Internal Change
    // Counter" is saved as 0, an index outside the model as -1. Capture and
    // Apply are defined with the state code (ProcessStateCapture.cpp), which
    // knows the model; the record itself stays plain.
    void Capture(const IQuorvelStateModel& model, int32_t iIndex);
    // An edit the host is told of (source 0).
    void Apply(IQuorvelStateModel& model) const;

    int32_t index = 0;
    float value = -1.0f;
    std::string name;
};

// One extended feature: a value the model keeps beside its parameters, at
// positions 10 to 19.
class ExtendedFeaturesParameter : public Parameter {
public:
    using Parameter::Parameter;

    void Capture(const IQuorvelStateModel& model, int32_t iIndex);
    void Apply(IQuorvelStateModel& model) const;
};

using ExtendedFeaturesList = std::vector<ExtendedFeaturesParameter>;

}  // namespace Quorvel

// One sub-plug-in slot of a hosting plug-in.
struct SubPluginRecord {
    SubPluginRecord() = default;
    SubPluginRecord(int32_t iSlot, std::string sPluginId, std::string sPageTable, std::string sChunk);

    int32_t subplugin_index = 0;
    std::string plugin_id;
    std::string pagetable;  // "<standard>" and "Default" name the same table
    std::string subplugin_chunk;
};

// A host-visible parameter position and the internal parameter it stands for.
struct ExternalParameterLink {
    ExternalParameterLink() = default;
    ExternalParameterLink(int32_t iExternal, int32_t iInternal) : external_index(iExternal), internal_index(iInternal) {}

    int32_t external_index = 0;
    int32_t internal_index = 0;
};

struct QsxHostDetailsRecord {
    std::vector<SubPluginRecord> subPlugins;
    std::vector<ExternalParameterLink> externalParameters;
    int32_t collection_id = 0;  // 0 none, 1..14 a collection
    std::optional<PatchForwardNodeList> signalChain;
};

struct ProcessDetailsRecord {
    std::vector<Quorvel::Parameter> parameters;
    std::unique_ptr<QsxHostDetailsRecord> hostDetails;
    std::optional<Quorvel::MacroList> parameterMapping;
    std::string stored_state;  // the engine's bytes; may hold zero bytes
    int32_t num_params = 0;
    bool bypass = false;
    bool smooth_bypass = false;
    int32_t active_program = -1;
    bool translated_from_old_format = false;
};

// None and an empty list of extended features differ: an empty list means
// every feature at its reset value, none means the features are not part of
// the state.
struct ProcessStateRecord {
    std::unique_ptr<google::protobuf::Any> projectSpecific;
    std::unique_ptr<ProcessDetailsRecord> processDetails;
    std::optional<Quorvel::ExtendedFeaturesList> extendedFeatures;
};

// The sub-plug-in signal chain travels in neither direction in these builds
// (on in the switched-on tree).
inline constexpr bool kStateCarriesSignalChain = QuorvelEngineConfig::kSwitchedOn;

// --- message forms -------------------------------------------------------

// bMultiModule: the model's multi-module flag (false in these builds); with it
// set, a message without extended features gives an empty list.
void ProcessStateFromMessage(ProcessStateRecord& record, const Quorvel::Data::ProcessState::ProcessState& message,
                             bool bMultiModule = false);
Quorvel::Data::ProcessState::ProcessState ProcessStateToMessage(const ProcessStateRecord& record);

void ProcessDetailsFromMessage(ProcessDetailsRecord& record, const Quorvel::Data::ProcessState::ProcessDetails& message);
Quorvel::Data::ProcessState::ProcessDetails ProcessDetailsToMessage(const ProcessDetailsRecord& record);

void QsxHostDetailsFromMessage(QsxHostDetailsRecord& record, const Quorvel::Data::ProcessState::QsxHostDetails& message);
Quorvel::Data::ProcessState::QsxHostDetails QsxHostDetailsToMessage(const QsxHostDetailsRecord& record);

void SubPluginFromMessage(SubPluginRecord& record, const Quorvel::Data::ProcessState::SubPlugin& message);
Quorvel::Data::ProcessState::SubPlugin SubPluginToMessage(const SubPluginRecord& record);

void SignalChainFromMessage(PatchForwardNodeList& list, const Quorvel::Data::ProcessState::SignalChainInfo& message);
Quorvel::Data::ProcessState::SignalChainInfo SignalChainToMessage(const PatchForwardNodeList& list);

Quorvel::Data::ProcessState::ParameterMappingDetails ParameterMappingDetailsToMessage(const Quorvel::MacroList& list);

Quorvel::ExtendedFeaturesList ExtendedFeaturesFromMessage(const Quorvel::Data::ProcessState::ExtendedFeatures& message);
Quorvel::Data::ProcessState::ExtendedFeatures ExtendedFeaturesToMessage(const Quorvel::ExtendedFeaturesList& list);
// Bytes of a serialised ExtendedFeatures message; an empty list when they do not parse.
Quorvel::ExtendedFeaturesList ExtendedFeaturesFromString(const std::string& bytes);

// A copy through the message form: parameter names come back empty.
std::unique_ptr<ProcessStateRecord> CopyProcessState(const ProcessStateRecord& record, bool bMultiModule = false);

// "WARNING: This <what> is incompatible …"; what is "project" or "preset".
std::string VersionIncompatibleWarningText(const std::string& what);
