/*
 * Gives the types and numbers through which a host and a plug-in talk over the VST 2.4 binary
 * interface; nothing here runs. The host calls the plug-in's entry with its own callback and gets
 * an AEffect back, then calls through the function pointers in that record, passing the record as
 * first argument. Opcodes choose the request, and the untyped ptr argument carries the buffers or
 * records some requests need. Both sides are built apart and share memory, so field order, widths
 * and numbers are fixed, and the assertions at the end stop the build when a checked layout moves.
 */
#pragma once
// Our own declaration of the VST 2.4 binary interface, written from its public
// ABI facts (record layouts and opcode numbers) for x86-64 Linux.

#include <cstddef>
#include <cstdint>

namespace Vst2 {

using Int32 = std::int32_t;
using IntPtr = std::intptr_t;

// Declared ahead because the function types below take an AEffect pointer while the record itself
// holds members of those types.
struct AEffect;

using HostCallback = IntPtr (*)(AEffect* effect, Int32 opcode, Int32 index, IntPtr value, void* ptr, float opt);
using DispatcherProc = IntPtr (*)(AEffect* effect, Int32 opcode, Int32 index, IntPtr value, void* ptr, float opt);
using ProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, Int32 sampleFrames);
using ProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs, Int32 sampleFrames);
using SetParameterProc = void (*)(AEffect* effect, Int32 index, float value);
using GetParameterProc = float (*)(AEffect* effect, Int32 index);

// Compare it as an integer: on little-endian x86-64 its bytes lie in memory as 50 74 73 56, the
// reverse of the text.
constexpr Int32 kEffectMagic = 0x56737450;  // 'VstP'

// The plug-in's entry ("VSTPluginMain"): builds the effect record for a host.
using PluginEntryProc = AEffect* (*)(HostCallback host);

// AEffect::flags
enum EffectFlags : Int32 {
    // The bit positions have gaps and belong to the interface. Flags combine by OR, so replacing
    // plus program chunks is 16 + 32 = 48.
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Relies on natural alignment: magic takes 4 bytes and 4 bytes of padding follow, which puts
// dispatcher at 8. Packing the record or reordering its fields would make the other side read
// wrong pointers.
struct AEffect {
    Int32 magic;
    DispatcherProc dispatcher;
    ProcessProc process;  // deprecated accumulating process
    SetParameterProc setParameter;
    GetParameterProc getParameter;
    Int32 numPrograms;
    Int32 numParams;
    Int32 numInputs;
    Int32 numOutputs;
    Int32 flags;
    // The five 32-bit fields before this one end at byte 60, so 4 bytes of padding put it at 64.
    IntPtr resvd1;
    IntPtr resvd2;
    Int32 initialDelay;
    Int32 realQualities;
    Int32 offQualities;
    float ioRatio;
    void* object;
    void* user;
    Int32 uniqueID;
    Int32 version;
    ProcessProc processReplacing;
    ProcessDoubleProc processDoubleReplacing;
    // Fills the record from byte 136 up to its full 192 bytes.
    char future[56];
};

// Opcodes the host sends to the effect's dispatcher.
enum EffectOpcode : Int32 {
    // Values are written out because the numbering has gaps, such as 8 followed by 10; an entry
    // without its own number would take the wrong one.
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    // The sample rate travels in the opt argument, while the block size that follows travels in
    // value.
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetProgramNameIndexed = 29,
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effSetSpeakerArrangement = 42,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    effCanDo = 51,
    effGetTailSize = 52,
    effGetParameterProperties = 56,
    effGetVstVersion = 58,
    effGetCurrentMidiProgram = 63,
    effBeginSetProgram = 67,
    effEndSetProgram = 68,
    effGetSpeakerArrangement = 69,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetTotalSampleToProcess = 73,
    effSetProcessPrecision = 77,
    effGetNumMidiInputChannels = 78,
    effGetNumMidiOutputChannels = 79,
};

// Opcodes the effect sends to the host callback.
enum HostOpcode : Int32 {
    // These numbers overlap the effect's opcodes, so they mean something only together with the
    // direction of the call: 1 is effClose towards the effect and audioMasterVersion towards the
    // host.
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterIOChanged = 13,
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterVendorSpecific = 35,
    audioMasterCanDo = 37,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
};

// Buffer sizes the VST 2.4 contract gives the plug-in (without the terminating zero).
constexpr int kMaxProgNameLen = 24;
// Eight characters plus the terminating zero need 9 bytes.
constexpr int kMaxParamStrLen = 8;
constexpr int kMaxVendorStrLen = 64;
constexpr int kMaxProductStrLen = 64;
constexpr int kMaxEffectNameLen = 32;

enum PlugCategory : Int32 { kPlugCategUnknown = 0, kPlugCategEffect = 1 };

enum EventType : Int32 { kVstMidiType = 1, kVstSysExType = 6 };

// The common form of an event: a reader looks at type first and then casts to the matching record,
// such as VstMidiEvent for kVstMidiType.
struct VstEvent {
    Int32 type;
    Int32 byteSize;
    Int32 deltaFrames;
    Int32 flags;
    char data[16];
};

// A header with a variable tail: the pointers start at byte 16, so a block for n events needs 16 +
// 8n bytes, which is 56 for five. The sizeof of this type covers just two.
struct VstEvents {
    Int32 numEvents;
    IntPtr reserved;
    VstEvent* events[2];  // numEvents entries in practice
};

// Repeats the first four fields of VstEvent and has the same 32 bytes, so that one pointer type
// can refer to either.
struct VstMidiEvent {
    Int32 type;
    Int32 byteSize;
    Int32 deltaFrames;
    Int32 flags;
    Int32 noteLength;
    Int32 noteOffset;
    // Plain char is signed on this platform, so a status byte 0x90 reads as -112; convert to
    // unsigned char before comparing or shifting.
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

// VstTimeInfo::flags
enum TimeInfoFlags : Int32 {
    // The low four bits describe the transport, while those from bit 8 up say which parts of the
    // time record are filled in. A field whose bit is clear holds nothing to rely on.
    kVstTransportChanged = 1 << 0,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15,
};

// Eight doubles and six 32-bit integers make 64 + 24 = 88 bytes with no padding.
struct VstTimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    Int32 timeSigNumerator;
    Int32 timeSigDenominator;
    Int32 smpteOffset;
    Int32 smpteFrameRate;
    Int32 samplesToNextClock;
    Int32 flags;
};

enum PinFlags : Int32 { kVstPinIsActive = 1 << 0, kVstPinIsStereo = 1 << 1, kVstPinUseSpeaker = 1 << 2 };

struct VstPinProperties {
    char label[64];
    Int32 flags;
    Int32 arrangementType;
    char shortLabel[8];
    char future[48];
};

enum ParameterFlags : Int32 {
    kVstParameterIsSwitch = 1 << 0,
    kVstParameterUsesIntegerMinMax = 1 << 1,
    kVstParameterUsesFloatStep = 1 << 2,
    kVstParameterUsesIntStep = 1 << 3,
};

// The three floats and the label end at byte 76, where flags starts; five 32-bit integers then
// lead to shortLabel at 96.
struct VstParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[64];
    Int32 flags;
    Int32 minInteger;
    Int32 maxInteger;
    Int32 stepInteger;
    Int32 largeStepInteger;
    char shortLabel[8];
    std::int16_t displayIndex;
    std::int16_t category;
    std::int16_t numParametersInCategory;
    std::int16_t reserved;
    char categoryLabel[24];
    char future[16];
};

// The fixed signed type is what lets the empty arrangement be -1.
enum SpeakerArrangementType : Int32 { kSpeakerArrEmpty = -1, kSpeakerArrMono = 0, kSpeakerArrStereo = 1 };

struct VstSpeakerProperties {
    float azimuth;
    float elevation;
    float radius;
    float reserved;
    char name[64];
    Int32 type;
    char future[28];
};

// Another variable tail: n channels take 8 + 112n bytes, so a stereo arrangement needs 232, less
// than the sizeof of this type.
struct VstSpeakerArrangement {
    Int32 type;
    Int32 numChannels;
    VstSpeakerProperties speakers[8];  // numChannels entries in practice
};

// The offsets below hold just for 8-byte pointers, so a 32-bit build stops here first.
static_assert(sizeof(void*) == 8, "this layer describes the 64-bit ABI");
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, processDoubleReplacing) == 128);
static_assert(sizeof(AEffect) == 192);
static_assert(sizeof(VstEvent) == 32);
static_assert(offsetof(VstEvents, events) == 16);
static_assert(sizeof(VstMidiEvent) == 32);
static_assert(sizeof(VstTimeInfo) == 88);
static_assert(sizeof(VstPinProperties) == 128);
static_assert(offsetof(VstParameterProperties, flags) == 76);
static_assert(offsetof(VstParameterProperties, shortLabel) == 96);
static_assert(sizeof(VstParameterProperties) == 152);
static_assert(sizeof(VstSpeakerProperties) == 112);
static_assert(sizeof(VstSpeakerArrangement) == 8 + 8 * 112);

}  // namespace Vst2
