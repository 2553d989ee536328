/*
 * Makes variants of a saved chunk by parsing it, changing it and serialising it again. Envelope
 * cases keep the other envelope fields; cases about the content unpack the internal chunk with
 * InternalOf and put the changed one into a new envelope with WrapInternalChunk. Each variant has
 * one thing wrong, so a test can tie the outcome to that cause. The saved chunk must parse, and
 * its first state needs at least one parameter.
 */
#pragma once
// Bad chunks made from one good chunk that a plug-in saved: every one of
// BadChunksFrom must be refused by setChunk with the state kept. Shared by the effect's tests and
// the bundles' tests, which only see the bytes a host would.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Quorvel.Data.Chunk.pb.h"
#include "state/HostChunk.h"

namespace QuorvelChunkTest {

// A description of the change and the serialised chunk. The bytes are binary and may contain
// zeros, so their length comes from the string and not from a terminator. SingleBadEntryChunksFrom
// returns the same type although its chunks are meant to load.
struct BadChunk {
    std::string what;
    std::string bytes;
};

// The internal chunk inside a saved chunk (compressed or not).
inline Quorvel::Data::Chunk::InternalChunk InternalOf(const std::string& saved)
{
    Quorvel::Data::Chunk::HostChunk envelope;
    Quorvel::Data::Chunk::InternalChunk state;
    // Failures are recorded without ending the function, so the caller gets a state back even when
    // the saved bytes do not parse.
    EXPECT_TRUE(envelope.ParseFromString(saved));
    const ChunkData data = DecompressChunkData(envelope);
    EXPECT_EQ(data.code, kChunkDataOk);
    EXPECT_TRUE(state.ParseFromString(data.data));
    return state;
}

inline std::vector<BadChunk> BadChunksFrom(const std::string& saved)
{
    using Quorvel::Data::Chunk::HostChunk;
    using InternalChunkMessage = Quorvel::Data::Chunk::InternalChunk;
    HostChunk good;
    EXPECT_TRUE(good.ParseFromString(saved));
    auto envelopeWith = [&](const std::function<void(HostChunk&)>& change) {
        // Each case changes its own copy of the good envelope, so changes do not add up.
        HostChunk envelope = good;
        change(envelope);
        return envelope.SerializeAsString();
    };
    auto stateWith = [&](const std::function<void(InternalChunkMessage&)>& change) {
        // The internal chunk is unpacked again for each case, for the same reason as the envelope
        // copy above.
        InternalChunkMessage state = InternalOf(saved);
        change(state);
        return WrapInternalChunk(state.SerializeAsString(), true);
    };
    auto firstDetails = [](InternalChunkMessage& s) {
        return s.mutable_states(0)->mutable_process_state()->mutable_process_details();
    };
    // The fixed seed gives the same 600 bytes on every run, so a failure can be repeated.
    std::mt19937 random(14);
    std::string noise(600, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    // A frame header that declares 2^56 bytes of content.
    const std::string hugeFrame = {'\x28', '\xB5', '\x2F', '\xFD', '\xE0', 0, 0, 0, 0, 0, 0, 0, 1, '\x01', 0, 0};
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // The identifier cases cover length and content: one character short, one too many, and the
    // right length with one character changed. That character becomes 7, or 8 where it was 7
    // already, so it is sure to differ.
    return {
        {"empty", ""},
        {"random bytes", noise},
        {"identifier of 35 characters", envelopeWith([](HostChunk& e) { e.set_identifier(e.identifier().substr(0, 35)); })},
        {"identifier of 37 characters", envelopeWith([](HostChunk& e) { e.set_identifier(e.identifier() + "0"); })},
        {"identifier with one digit changed",
         envelopeWith([](HostChunk& e) { (*e.mutable_identifier())[3] = e.identifier()[3] == '7' ? '8' : '7'; })},
        {"version 2.0.0", envelopeWith([](HostChunk& e) { e.mutable_chunk_version_number()->set_major(2); })},
        {"compression 1 with bytes that are not Zstandard", envelopeWith([](HostChunk& e) {
             // Compression is set together with the data, so the case means the same whether or
             // not the saved chunk was compressed.
             e.set_data_compression(HostChunk::HOST_CHUNK_INTERNAL_COMPRESSION_ZSTANDARD);
             e.set_data("plainly not a frame");
         })},
        {"a frame declaring a huge size", envelopeWith([&](HostChunk& e) {
             e.set_data_compression(HostChunk::HOST_CHUNK_INTERNAL_COMPRESSION_ZSTANDARD);
             e.set_data(hugeFrame);
         })},
        {"garbage internal chunk", WrapInternalChunk("\xff\xff\xff\xff garbage", false)},
        {"foreign module id", stateWith([](InternalChunkMessage& s) {
             // Picks an id that differs from the saved one, so the case works for chunks of either
             // module: pspw becomes wheg, and anything else becomes pspw. The name is changed
             // along with the id.
             const bool deesser = s.plugin_metadata().id() == "pspw";
             s.mutable_plugin_metadata()->set_id(deesser ? "wheg" : "pspw");
             s.mutable_plugin_metadata()->set_name(deesser ? "Pultavo 1 KRV Mosk Tev Comp"
                                                           : "Pultavo 1 KRV Mosk Tev Deesser");
         })},
        {"active state out of range", stateWith([](InternalChunkMessage& s) { s.set_active_plugin_state(1); })},
        {"parameter index out of range",
         stateWith([&](InternalChunkMessage& s) { firstDetails(s)->mutable_parameters(0)->set_index(-2); })},
        {"NaN parameter value",
         stateWith([&](InternalChunkMessage& s) { firstDetails(s)->mutable_parameters(0)->set_value(nan); })},
        {"infinite parameter value", stateWith([&](InternalChunkMessage& s) {
             // Infinity and NaN need separate cases. A check such as "below 0 or above 1" catches
             // infinity but lets a NaN pass, because every ordered comparison with a NaN is false.
             firstDetails(s)->mutable_parameters(0)->set_value(std::numeric_limits<float>::infinity());
         })},
    };
}

// Chunks made from a good one with single entries that do not fit: each loads
// with everything else, only that entry skipped.
inline std::vector<BadChunk> SingleBadEntryChunksFrom(const std::string& saved)
{
    using InternalChunkMessage = Quorvel::Data::Chunk::InternalChunk;
    auto stateWith = [&](const std::function<void(InternalChunkMessage&)>& change) {
        InternalChunkMessage state = InternalOf(saved);
        change(state);
        return WrapInternalChunk(state.SerializeAsString(), true);
    };
    auto firstDetails = [](InternalChunkMessage& s) {
        return s.mutable_states(0)->mutable_process_state()->mutable_process_details();
    };
    return {
        {"MIDI source 131", stateWith([](InternalChunkMessage& s) {
             // FakeStateModel has 131 source rows, 0 to 130, so 131 is the first value past them.
             // Parameter 0 keeps the rest of the row valid.
             auto* row = s.mutable_midi()->add_midi_cc_settings();
             row->set_cc(131);
             row->set_parameter(0);
         })},
        {"MIDI parameter of a later version", stateWith([](InternalChunkMessage& s) {
             // The reverse of the case above: source 7 has a row, and only the parameter index
             // does not fit.
             auto* row = s.mutable_midi()->add_midi_cc_settings();
             row->set_cc(7);
             row->set_parameter(1000);
         })},
        {"negative locked index",
         stateWith([](InternalChunkMessage& s) { s.mutable_locked_state()->add_locked_plugin_parameters(-3); })},
        {"program index out of range",
         stateWith([&](InternalChunkMessage& s) { firstDetails(s)->set_active_program(1000); })},
        {"stored state of a ragged length",
         stateWith([&](InternalChunkMessage& s) { firstDetails(s)->set_stored_state("abcde"); })},
    };
}

// A good chunk with one parameter's value in its active state replaced.
inline std::string ChunkWithValue(const std::string& saved, int32_t index, float value)
{
    Quorvel::Data::Chunk::InternalChunk state = InternalOf(saved);
    // Follows the active state, whereas the lists above change state 0.
    auto* details = state.mutable_states(state.active_plugin_state())->mutable_process_state()->mutable_process_details();
    // Matches by the index stored in each entry, not by its position. Every entry with that index
    // gets the value; when there is none, no value changes.
    for (auto& parameter : *details->mutable_parameters())
        if (parameter.index() == index)
            parameter.set_value(value);
    return WrapInternalChunk(state.SerializeAsString(), true);
}

}  // namespace QuorvelChunkTest
