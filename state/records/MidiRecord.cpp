/*
 * Carries MIDI controller assignments between the protobuf message and the in-memory list, one
 * entry at a time and in the same order both ways, checking no value.
 */
#include "state/records/MidiRecord.h"

std::unique_ptr<MidiCCSettingList> MidiFromMessage(const Quorvel::Data::Midi::Midi& message)
{
    auto upList = std::make_unique<MidiCCSettingList>();
    upList->reserve(message.midi_cc_settings_size());
    // The braces fill the record by position, so rangeend must stay ahead of rangestart; swapping
    // the two would still compile.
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
