/*
 * Converts the saved processing state of a module between its record tree and protobuf messages.
 * ProcessStateFromMessage and ProcessStateToMessage are the top of the tree; they call down
 * through process details and host details to sub-plug-ins, parameter mappings and the signal
 * chain. Optional parts are null pointers or empty optionals in the records and unset sub-messages
 * on the other side, so most branches exist to keep "absent" apart from "present but empty".
 * CopyProcessState runs both directions in turn and therefore inherits every normalisation made on
 * the way.
 */
#include "state/records/ProcessStateRecord.h"

namespace PSM = Quorvel::Data::ProcessState;

// The argument order is index, name, value, while the members are declared index, value, name. The
// callers below pass an empty string in the middle because messages carry no name.
Quorvel::Parameter::Parameter(int32_t iIndex, std::string sName, float fValue)
    : index(iIndex), value(fValue), name(std::move(sName))
{
}

SubPluginRecord::SubPluginRecord(int32_t iSlot, std::string sPluginId, std::string sPageTable, std::string sChunk)
    : subplugin_index(iSlot),
      plugin_id(std::move(sPluginId)),
      pagetable(std::move(sPageTable)),
      subplugin_chunk(std::move(sChunk))
{
}

namespace {

// Codes outside the collection enumeration read and write as "none".
int32_t KnownCollection(int32_t iCollection)
{
    // 14 stays 14, while 15 and -1 both become 0.
    return iCollection >= 1 && iCollection <= 14 ? iCollection : 0;
}

}  // namespace

// Only parts present in the message are written; a part it lacks keeps what the record already
// held. CopyProcessState passes a fresh record, so there absent parts end up as none.
void ProcessStateFromMessage(ProcessStateRecord& record, const PSM::ProcessState& message, bool bMultiModule)
{
    if (message.has_project_specific())
        record.projectSpecific = std::make_unique<google::protobuf::Any>(message.project_specific());
    if (message.has_process_details()) {
        // The details are filled in a separate object and moved in when complete. If the
        // conversion throws, the record still has its former details.
        auto upDetails = std::make_unique<ProcessDetailsRecord>();
        ProcessDetailsFromMessage(*upDetails, message.process_details());
        record.processDetails = std::move(upDetails);
    }
    // Presence decides here, not content: a sub-message without any parameters still gives an
    // existing, empty list. The return keeps the multi-module default below from replacing the
    // list just read.
    if (message.has_extended_features()) {
        record.extendedFeatures = ExtendedFeaturesFromMessage(message.extended_features());
        return;
    }
    // emplace without arguments makes the optional hold an empty list, which is not the same as
    // leaving it without one.
    if (bMultiModule)
        record.extendedFeatures.emplace();
}

PSM::ProcessState ProcessStateToMessage(const ProcessStateRecord& record)
{
    PSM::ProcessState message;
    if (record.projectSpecific)
        *message.mutable_project_specific() = *record.projectSpecific;
    if (record.processDetails)
        *message.mutable_process_details() = ProcessDetailsToMessage(*record.processDetails);
    // Tests whether the optional holds a list, not whether the list has entries, so an empty list
    // is written as an empty sub-message and comes back as an empty list.
    if (record.extendedFeatures)
        *message.mutable_extended_features() = ExtendedFeaturesToMessage(*record.extendedFeatures);
    return message;
}

void ProcessDetailsFromMessage(ProcessDetailsRecord& record, const PSM::ProcessDetails& message)
{
    // Starting from a new record matters for the host details and the parameter mapping: they are
    // set below only when the message has them, and would otherwise survive from an earlier use.
    record = ProcessDetailsRecord();
    record.parameters.reserve(message.parameters_size());
    for (const auto& parameter : message.parameters())
        record.parameters.emplace_back(parameter.index(), std::string(), parameter.value());
    if (message.has_qsx_host_details()) {
        auto upHost = std::make_unique<QsxHostDetailsRecord>();
        QsxHostDetailsFromMessage(*upHost, message.qsx_host_details());
        record.hostDetails = std::move(upHost);
    }
    // Details without mapping_info still give a mapping, with no macros in it, because the
    // accessor then returns a default message.
    if (message.has_parameter_mapping_details()) {
        record.parameterMapping.emplace();
        MacrosFromMessage(*record.parameterMapping, message.parameter_mapping_details().mapping_info());
    }
    record.stored_state = message.stored_state();
    record.num_params = message.num_params();
    record.bypass = message.bypass();
    record.smooth_bypass = message.smooth_bypass();
    record.active_program = message.active_program();  // absent reads as 0, not -1
    record.translated_from_old_format = message.translated_from_old_format();
}

PSM::ProcessDetails ProcessDetailsToMessage(const ProcessDetailsRecord& record)
{
    PSM::ProcessDetails message;
    message.mutable_parameters()->Reserve(static_cast<int>(record.parameters.size()));
    for (const auto& parameter : record.parameters) {
        auto* pParameter = message.add_parameters();
        pParameter->set_index(parameter.index);
        pParameter->set_value(parameter.value);
    }
    if (record.hostDetails)
        *message.mutable_qsx_host_details() = QsxHostDetailsToMessage(*record.hostDetails);
    if (record.parameterMapping)
        *message.mutable_parameter_mapping_details() = ParameterMappingDetailsToMessage(*record.parameterMapping);
    message.set_stored_state(record.stored_state);
    message.set_num_params(record.num_params);
    message.set_bypass(record.bypass);
    message.set_smooth_bypass(record.smooth_bypass);
    // A record's initial -1 is written like any other number and read back as -1; only a message
    // lacking the field gives 0.
    message.set_active_program(record.active_program);
    message.set_translated_from_old_format(record.translated_from_old_format);
    return message;
}

void QsxHostDetailsFromMessage(QsxHostDetailsRecord& record, const PSM::QsxHostDetails& message)
{
    record.subPlugins.clear();
    record.subPlugins.reserve(message.sub_plugins_size());
    for (const auto& subPlugin : message.sub_plugins()) {
        // The slot is created first and filled in place, so the chunk goes straight into the
        // list's own record. The reference from back() is used before the vector grows again.
        record.subPlugins.emplace_back();
        SubPluginFromMessage(record.subPlugins.back(), subPlugin);
    }
    record.externalParameters.clear();
    record.externalParameters.reserve(message.external_parameters_size());
    for (const auto& link : message.external_parameters())
        record.externalParameters.emplace_back(link.external_index(), link.internal_index());
    record.collection_id = KnownCollection(message.collection_id());
    // Reset before the compile-time test, so that with the switch off a reused record does not
    // keep an old chain.
    record.signalChain.reset();
    // With the switch on, the chain exists after every read, empty when the message has no
    // signal_chain_info. This is not a template, so the branch must compile even when the switch
    // is off.
    if constexpr (kStateCarriesSignalChain) {
        record.signalChain.emplace();
        if (message.has_signal_chain_info())
            SignalChainFromMessage(*record.signalChain, message.signal_chain_info());
    }
}

PSM::QsxHostDetails QsxHostDetailsToMessage(const QsxHostDetailsRecord& record)
{
    PSM::QsxHostDetails message;
    for (const auto& subPlugin : record.subPlugins)
        *message.add_sub_plugins() = SubPluginToMessage(subPlugin);
    for (const auto& link : record.externalParameters) {
        auto* pLink = message.add_external_parameters();
        pLink->set_external_index(link.external_index);
        pLink->set_internal_index(link.internal_index);
    }
    // Filtering again on the way out catches a record whose id was set directly, and limits the
    // cast to 0..14.
    message.set_collection_id(static_cast<Quorvel::Data::Qsx::Collection>(KnownCollection(record.collection_id)));
    // With the switch off, a chain present in the record is left out of the message without
    // notice.
    if (kStateCarriesSignalChain && record.signalChain)
        *message.mutable_signal_chain_info() = SignalChainToMessage(*record.signalChain);
    return message;
}

void SubPluginFromMessage(SubPluginRecord& record, const PSM::SubPlugin& message)
{
    record.subplugin_index = message.subplugin_index();
    record.plugin_id = message.plugin_id();
    record.pagetable = message.pagetable();
    record.subplugin_chunk = message.subplugin_chunk();
}

PSM::SubPlugin SubPluginToMessage(const SubPluginRecord& record)
{
    PSM::SubPlugin message;
    message.set_subplugin_index(record.subplugin_index);
    message.set_pagetable(record.pagetable);
    message.set_plugin_id(record.plugin_id);
    message.set_subplugin_chunk(record.subplugin_chunk);
    return message;
}

// Replaces the list's nodes; the host details reader passes the list it has just created.
void SignalChainFromMessage(PatchForwardNodeList& list, const PSM::SignalChainInfo& message)
{
    list.clear();
    list.reserve(message.signal_chain_size());
    for (const auto& node : message.signal_chain())
        list.emplace_back(node);
}

PSM::SignalChainInfo SignalChainToMessage(const PatchForwardNodeList& list)
{
    PSM::SignalChainInfo message;
    for (const auto& node : list)
        *message.add_signal_chain() = node.ToMessage();
    return message;
}

// Wraps the macro list in its extra message layer. Reading has no matching function:
// ProcessDetailsFromMessage unwraps mapping_info itself.
PSM::ParameterMappingDetails ParameterMappingDetailsToMessage(const Quorvel::MacroList& list)
{
    PSM::ParameterMappingDetails message;
    *message.mutable_mapping_info() = MacrosToMessage(list);
    return message;
}

Quorvel::ExtendedFeaturesList ExtendedFeaturesFromMessage(const PSM::ExtendedFeatures& message)
{
    Quorvel::ExtendedFeaturesList list;
    list.reserve(message.extended_features_parameters_size());
    for (const auto& parameter : message.extended_features_parameters())
        list.emplace_back(parameter.index(), std::string(), parameter.value());
    return list;
}

PSM::ExtendedFeatures ExtendedFeaturesToMessage(const Quorvel::ExtendedFeaturesList& list)
{
    PSM::ExtendedFeatures message;
    // Index and value are all that is written; the feature's name is dropped here.
    for (const auto& feature : list) {
        auto* pParameter = message.add_extended_features_parameters();
        pParameter->set_index(feature.index);
        pParameter->set_value(feature.value);
    }
    return message;
}

Quorvel::ExtendedFeaturesList ExtendedFeaturesFromString(const std::string& bytes)
{
    PSM::ExtendedFeatures message;
    // A failed parse may leave some fields filled, so the message is abandoned rather than read.
    // Empty input parses as an empty message, which means callers get the same empty list for no
    // bytes, for no features and for damaged bytes.
    if (!message.ParseFromString(bytes))
        return {};
    return ExtendedFeaturesFromMessage(message);
}

std::unique_ptr<ProcessStateRecord> CopyProcessState(const ProcessStateRecord& record, bool bMultiModule)
{
    auto upCopy = std::make_unique<ProcessStateRecord>();
    // The trip changes more than names: a collection id of 20 comes back as 0, the signal chain is
    // lost with its switch off, and with bMultiModule set a record without extended features
    // returns with an empty list.
    ProcessStateFromMessage(*upCopy, ProcessStateToMessage(record), bMultiModule);
    return upCopy;
}

std::string VersionIncompatibleWarningText(const std::string& what)
{
    // The adjacent literals are joined into one before the addition, so each piece needs its own
    // trailing space.
    return "WARNING: This " + what +
           " is incompatible with the current version of the plug-in. It was saved with a version of the plug-in "
           "that is too new compared to what is currently running. Please make sure to update to the latest "
           "version or data will be lost.";
}
