#pragma once
// Frames for the companion application: each encoder builds one ClientMsg
// case, serialises it and writes the frame (length N + 1, N message bytes, a
// zero byte) into the caller's buffer. Every one answers the frame size, or 0
// and writes nothing when the frame would not fit the buffer or be more than
// a send queue takes (kMaxSendFrameBytes).

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace Quorvel::Interface::OSD {
class ClientMsg;
}
namespace Quorvel::Data::LegacyPreset {
class PluginPresetList;
}

using QuorvelFrameOut = std::span<uint8_t>;

uint32_t FrameClientMessage(QuorvelFrameOut out, const Quorvel::Interface::OSD::ClientMsg& message);

uint32_t EncodeMeter(QuorvelFrameOut out, int32_t id, const std::vector<float>& values);
uint32_t EncodeDawMeter(QuorvelFrameOut out, int32_t id, const std::vector<float>& values);
uint32_t EncodeDawParameter(QuorvelFrameOut out, int32_t id, int32_t type, float value);
uint32_t EncodeParamEx(QuorvelFrameOut out, int32_t id, const char* name, const char* unit, const char* valueText,
                       int32_t numSteps, float value);
uint32_t EncodeSelect(QuorvelFrameOut out, bool select);
uint32_t EncodeTrackNumber(QuorvelFrameOut out, int32_t id, int32_t source);
uint32_t EncodeAskNextTrackNumber(QuorvelFrameOut out);
uint32_t EncodeRequestTrackNumber(QuorvelFrameOut out);
uint32_t EncodeTrackName(QuorvelFrameOut out, const char* name, int32_t source);
uint32_t EncodeTrackNameRequest(QuorvelFrameOut out);
uint32_t EncodeTrackColor(QuorvelFrameOut out, int32_t colour, int32_t source);
uint32_t EncodeSendDisplayData(QuorvelFrameOut out, int32_t count, const float* values, int32_t subPluginIndex,
                               bool valid);
// c channels of n values each, channel k taking values[k * n … k * n + n - 1].
uint32_t EncodeSendFFTData(QuorvelFrameOut out, int32_t valuesPerChannel, int32_t channelCount, const float* values,
                           int32_t channelConfig);
uint32_t EncodeSetSubPlugin(QuorvelFrameOut out, const char* pluginId, int32_t subPluginIndex,
                            const char* pageTableName, int32_t status);
uint32_t EncodeSubPluginIsLoaded(QuorvelFrameOut out, bool loaded, int32_t subPluginIndex);
uint32_t EncodeSupportsSidechain(QuorvelFrameOut out, bool supports, int32_t subPluginIndex);
uint32_t EncodeChannelConfig(QuorvelFrameOut out, int32_t inputs, int32_t outputs);
uint32_t EncodeHost(QuorvelFrameOut out, int32_t host, const char* version);
uint32_t EncodeDAWFeatures(QuorvelFrameOut out, int32_t features);
uint32_t EncodeFavourite(QuorvelFrameOut out, bool favourite);
uint32_t EncodeLimitedFavourites(QuorvelFrameOut out, const std::vector<std::string>& uuids);
uint32_t EncodeAskOSCTrackNumber(QuorvelFrameOut out);
uint32_t EncodeTrackUUID(QuorvelFrameOut out, const std::string& uuid, int32_t source);
uint32_t EncodeSubPluginInfo(QuorvelFrameOut out, const std::string& info);
uint32_t EncodeMainOutVolume(QuorvelFrameOut out, bool selected, const std::string& uuid);
uint32_t EncodeSubSystemProcessOrder(QuorvelFrameOut out, const std::vector<int32_t>& subPluginIndexes);
uint32_t EncodePresetList(QuorvelFrameOut out,
                          const std::map<std::string, Quorvel::Data::LegacyPreset::PluginPresetList>& lists);
uint32_t EncodeMultiState(QuorvelFrameOut out, int32_t state);
uint32_t EncodeUndoRedoInfo(QuorvelFrameOut out, int32_t index, int32_t size);
uint32_t EncodeSetSubSystemCollection(QuorvelFrameOut out, int32_t collection);
uint32_t EncodeAskSubPluginsVisible(QuorvelFrameOut out);
uint32_t EncodeDefaultPresetInfo(QuorvelFrameOut out, const std::string& uuid);
uint32_t EncodePluginMetadata(QuorvelFrameOut out, const std::string& id, const std::string& name,
                              const std::string& version, const std::string& revision, int32_t format);
uint32_t EncodeCopySnapshotResponse(QuorvelFrameOut out);
