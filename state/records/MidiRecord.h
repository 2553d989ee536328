#pragma once
// MIDI controller assignments as saved in a project: a list of
// MidiCCSettingRecord carried by Quorvel.Data.Midi.Midi.

#include <cstdint>
#include <memory>
#include <vector>

#include "Quorvel.Data.Midi.pb.h"

// Keeps the message's field order (end before start); the model's entry keeps
// start before end.
struct MidiCCSettingRecord {
    int32_t source = 0;  // 0..127 controllers, 128 pitch bend, 129/130 pressure
    bool invert = false;
    int32_t parameter = 0;
    float rangeEnd = 0.0f;
    float rangeStart = 0.0f;
};

using MidiCCSettingList = std::vector<MidiCCSettingRecord>;

// Fields copied as they are; sources are checked where they are applied.
std::unique_ptr<MidiCCSettingList> MidiFromMessage(const Quorvel::Data::Midi::Midi& message);
Quorvel::Data::Midi::Midi MidiToMessage(const MidiCCSettingList& list);
