/*
 * Carries MIDI controller assignments between a protobuf message, a list of records and the
 * model's table indexed by parameter. One pair of functions converts the list to and from the
 * message; the other pair reads it from the model and writes it back. Each record holds its own
 * parameter index, so the list can leave out parameters without an assignment.
 */
#include "state/MidiRecord.h"

std::unique_ptr<MidiCCSettingList> MidiFromMessage(const Quorvel::Data::Midi::Midi& message)
{
    auto upList = std::make_unique<MidiCCSettingList>();
    upList->reserve(message.midi_cc_settings_size());
    // The record is filled by position, range end before range start, while SetMidiAssignment
    // takes the start first.
    for (const auto& setting : message.midi_cc_settings())
        upList->push_back({setting.cc(), setting.invert(), setting.parameter(), setting.rangeend(), setting.rangestart()});
    return upList;
}

Quorvel::Data::Midi::Midi MidiToMessage(const MidiCCSettingList& list)
{
    Quorvel::Data::Midi::Midi message;
    for (const auto& record : list) {
        auto* pSetting = message.add_midi_cc_settings();
        pSetting->set_cc(record.source);
        pSetting->set_invert(record.invert);
        pSetting->set_parameter(record.parameter);
        pSetting->set_rangeend(record.rangeEnd);
        pSetting->set_rangestart(record.rangeStart);
    }
    return message;
}

namespace {

constexpr int32_t kLastMidiSource = 130;
constexpr uint32_t kChangeMidi = 0x8000;

}  // namespace

std::unique_ptr<MidiCCSettingList> MidiFromModel(const IQuorvelStateModel& model)
{
    auto upList = std::make_unique<MidiCCSettingList>();
    const int32_t iCount = model.GetNumParameters();
    const int32_t iTable = model.GetMidiAssignmentCount();
    // Stops at the smaller count: with 10 parameters and 8 table rows, only rows 0 to 7 are read.
    for (int32_t i = 0; i < iCount && i < iTable; ++i) {
        const MidiAssignmentEntry entry = model.GetMidiAssignment(i);
        // Narrower than the range ApplyMidi accepts, which is 0 to 130.
        if (entry.source >= 1 && entry.source <= 128)
            upList->push_back({entry.source, entry.invert, i, entry.rangeEnd, entry.rangeStart});
    }
    return upList;
}

void ApplyMidi(const MidiCCSettingList& list, IQuorvelStateModel& model)
{
    // The loop below touches only parameters named in the list, so older assignments of the others
    // have to go first.
    model.ClearMidiAssignments();
    for (const auto& record : list) {
        // A source without a row would index past the MIDI map.
        if (record.parameter >= 0 && record.parameter < model.GetMidiAssignmentCount() && record.source >= 0 &&
            record.source <= kLastMidiSource)
            model.SetMidiAssignment(record.parameter, record.source, record.invert, record.rangeStart, record.rangeEnd);
        else
            model.NotifyChange(kChangeMidi);
    }
}
