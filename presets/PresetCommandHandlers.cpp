/*
 * Carries out the host application's commands on a plug-in model: applying a legacy program,
 * decoding a preset file, saving, loading and deleting presets, setting the process state, and
 * loading or describing a sub-plug-in slot. Handlers other than the parameter listing go through
 * WithAccess, which narrows the model to the engine-backed kind and lends a preset view for the
 * length of one call. Those that answer build a message and hand it to SendToCompanionApplication
 * inside an envelope. A process state is checked first, then the undo snapshot is taken, then the
 * state is applied.
 */
#include "presets/PresetCommandHandlers.h"

#include <string>
#include <vector>

#include "Quorvel.Data.LoadedSubplugin.pb.h"
#include "core/CQuorvelModelWithEngine.h"
#include "presets/CQuorvelModelPresetAccess.h"
#include "presets/LegacyPresetConvert.h"
#include "presets/LegacyPresetImport.h"
#include "presets/PresetFile.h"
#include "presets/PresetRecord.h"
#include "protocol/src/MessageHelpers.h"
#include "state/CQuorvelModelChunkAccess.h"
#include "state/InternalChunk.h"
#include "state/ParameterDifferenceReport.h"
#include "state/ProcessStateApply.h"
#include "state/ProcessStateCapture.h"

namespace Cmd = Quorvel::Command::Plugin;
using Quorvel::Protocol::Envelope;

namespace {

// Runs `body` with the engine-backed model's preset view; nothing for any
// other model, and nothing escapes to the hub.
template <class Body>
void WithAccess(CQuorvelModel* pModel, Body&& body)
{
    // The cast gives null for a null pointer as well as for a model of another kind, so both leave
    // here.
    auto* pEngineModel = dynamic_cast<CQuorvelModelWithEngine*>(pModel);
    if (pEngineModel == nullptr)
        return;
    // The guard spans the building of the view as well as the body. An exception ends the handler
    // at that point: changes made before it stay, and an answer not yet sent is not sent.
    try {
        CQuorvelModelPresetAccess access(*pEngineModel);
        body(*pEngineModel, access);
    } catch (...) {
    }
}

// Reads the slot only when the index is in range: with two slots, 0 and 1 are read, while -1 and 2
// send the message as constructed. One answer goes out either way.
void AnswerSlot(CQuorvelModel& model, std::int32_t iSlot, std::int32_t iFunctionId, bool bWithName)
{
    Quorvel::Data::LoadedSubplugin::LoadedSubplugin answer;
    if (iSlot >= 0 && iSlot < model.GetNumSubPluginSlots()) {
        answer.set_loaded(model.GetSlotFlag(iSlot));
        answer.set_map_file(model.GetSlotPageTable(iSlot));
        answer.set_plugin_id(model.GetSlotPluginId(iSlot));
        if (bWithName)
            answer.set_plugin_name(model.GetSlotPluginId(iSlot));
    }
    model.SendToCompanionApplication(Quorvel::Protocol::MakeEnvelope(answer, iFunctionId));
}

}  // namespace

void OnDefaultProgram(const Cmd::DefaultProgram& command, CQuorvelModel* pModel)
{
    WithAccess(pModel, [&](CQuorvelModelWithEngine&, CQuorvelModelPresetAccess& access) {
        std::shared_ptr<CQuorvelLegacyPreset> preset = MakeLegacyPreset(command.program(), &access);
        // A null preset must be caught before the dereference and leaves the model as it was.
        if (preset)
            ApplyLegacyPresetToModel(*preset, &access, true);
    });
}

void OnDecodeQPTFile(const Cmd::DecodeQPTFile& command, CQuorvelModel* pModel)
{
    WithAccess(pModel, [&](CQuorvelModelWithEngine& model, CQuorvelModelPresetAccess& access) {
        // Starts as a copy of the request, so a command without a file goes back as it came.
        Cmd::DecodeQPTFile answer = command;
        if (command.has_file_to_decode()) {
            std::vector<PresetRecord> records;
            // The reader takes bytes, so the file message is serialised again. Its result is not
            // consulted: presets appended before a failure part-way are still sent.
            ReadQPTFile(&access, command.file_to_decode().SerializeAsString(), records, true, std::string(), false);
            for (const PresetRecord& record : records)
                *answer.mutable_answer()->add_decoded_presets() = PresetRecordToMessage(record);
        }
        model.SendToCompanionApplication(Quorvel::Protocol::MakeEnvelope(answer));
    });
}

void OnPresetOp(const Cmd::PresetOp& command, CQuorvelModel* pModel)
{
    WithAccess(pModel, [&](CQuorvelModelWithEngine& model, CQuorvelModelPresetAccess&) {
        CQuorvelModelControllable& controllable = model;
        if (command.sub_plugin_index() != -1) {
            // For a hosted sub-plug-in; the single engine hosts none.
            Cmd::PresetOp forwarded = command;
            // The receiver must find -1 here, or it would take the operation for one of its own
            // slots and pass it on.
            forwarded.set_sub_plugin_index(-1);
            controllable.SaveSlotState(command.sub_plugin_index(), Quorvel::Protocol::MakeEnvelope(forwarded));
            if (command.has_load_preset())
                controllable.SendSlotDefaults(command.sub_plugin_index());
            return;
        }
        switch (command.op_case()) {
        case Cmd::PresetOp::kSavePreset: {
            PresetMetadataRecord record;
            PresetMetadataFromLegacyMessage(record, command.save_preset().metadata());
            PresetMetadataMap map = PresetMetadataToMap(record);
            // Replaces a Type that came in with the message's own metadata.
            map["Type"] = {"Full Preset"};
            if (command.save_preset().metadata_only())
                controllable.RequestWithTagMaps({map});
            else
                controllable.SetPresetMetadata(map);
            // Searched again with the same terms and tags: the list shows the save.
            controllable.RequestWithNamesA(model.GetRequestNamesA());
            controllable.RequestWithNamesB(model.GetRequestNamesB());
            break;
        }
        case Cmd::PresetOp::kLoadPreset:
            controllable.RequestLoadPreset(command.load_preset().uuid());
            model.NotifyChange(QuorvelChange::kEverything);
            break;
        case Cmd::PresetOp::kDeletePreset:
            controllable.RequestWithNamesC({command.delete_preset().uuid()});
            break;
        case Cmd::PresetOp::kRequestPresetList:
            // Without a preset manager the request has no effect.
            if (IQuorvelPresetManager* manager = model.GetPresetManager())
                manager->StartPresetRescan();
            break;
        default:
            break;
        }
    });
}

void OnSetProcessState(const Cmd::SetProcessState& command, CQuorvelModel* pModel)
{
    WithAccess(pModel, [&](CQuorvelModelWithEngine& model, CQuorvelModelPresetAccess& access) {
        ProcessStateRecord record;
        ProcessStateFromMessage(record, command.process_state(), &access);
        // An empty result means that the record fits this model's chunk limits. The finished
        // record is checked before the model is touched.
        const bool bFits =
            Quorvel::FindProcessStateFault(record, CQuorvelModelChunkAccess(model, access).ChunkLimits()).empty();
        if (bFits) {
            // Taken before the apply so that it holds the state being replaced, and after the
            // check so that a refused state adds no undo step.
            model.RecordUndoSnapshot();
            ApplyProcessStateRecord(record, access);
        }
        if (command.requires_answer()) {
            Cmd::SetProcessState answer = command;
            // Cleared in the copy that goes back, so the answer does not itself ask for an answer.
            answer.set_requires_answer(false);
            answer.set_success(bFits);
            model.SendToCompanionApplication(Quorvel::Protocol::MakeEnvelope(answer));
        }
    });
}

void OnLoadSubplugin(const Cmd::LoadSubplugin& command, std::int32_t iFunctionId, CQuorvelModel* pModel)
{
    WithAccess(pModel, [&](CQuorvelModelWithEngine& model, CQuorvelModelPresetAccess& access) {
        const std::int32_t iSlot = command.module_index();
        if (iSlot >= 0 && iSlot < model.GetNumSubPluginSlots()) {
            // Unless defaults are wanted, the ready flag is down while the sub-plug-in loads and
            // goes up afterwards, so the load has to stay between the two calls.
            if (!command.reset_defaults())
                access.SetEnginePresetReady(false);
            model.LoadSubPlugin(command.plugin_id(), command.pagetable(), iSlot, command.reset_defaults(),
                                command.clear_midi_cc());
            if (!command.reset_defaults())
                access.SetEnginePresetReady(true);
        }
        // Built after the load, so it reports the slot as the load left it.
        AnswerSlot(model, iSlot, iFunctionId, false);
    });
}

void OnLoadedSubpluginRequest(const Cmd::LoadedSubpluginRequest& command, std::int32_t iFunctionId,
                              CQuorvelModel* pModel)
{
    WithAccess(pModel, [&](CQuorvelModelWithEngine& model, CQuorvelModelPresetAccess&) {
        AnswerSlot(model, command.index(), iFunctionId, true);
    });
}

void OnPrintParam(CQuorvelModel* pModel)
{
    // Has its own guard because it bypasses WithAccess: the pointer is passed on whatever kind of
    // model it is.
    try {
        PrintParameterDifferences(pModel);
    } catch (...) {
    }
}
