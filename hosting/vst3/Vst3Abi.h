/*
 * Lets the host and separately built plug-ins call each other through plain tables of functions
 * and fixed-layout records. The host starts at the factory, which lists classes and creates
 * components and controllers; further interfaces of an object are reached through queryInterface
 * with the IDs at the end. Calls also run the other way, since streams, component handlers and the
 * host application are objects the host supplies. The order of virtual methods and of record
 * fields is the contract: the assertions catch many changes to the records, but a method moved
 * within its class still compiles and calls the wrong function.
 */
#pragma once
// Our own declaration of the VST 3 interfaces a host of VST 3 plug-ins uses,
// written from the format's public binary facts for x86-64 Linux: each
// interface's methods in virtual-table order, no virtual destructors, the
// interface IDs in the byte order the format uses outside Windows, UTF-16
// strings and this platform's result codes.

#include <cstddef>
#include <cstdint>

namespace Vst3 {

using int8 = std::int8_t;
using int16 = std::int16_t;
using int32 = std::int32_t;
using int64 = std::int64_t;
using uint32 = std::uint32_t;
using uint64 = std::uint64_t;
using tresult = int32;
using TBool = std::uint8_t;
using TChar = char16_t;
using String128 = TChar[128];
using FIDString = const char*;
using TUID = char[16];
using ParamID = uint32;
using ParamValue = double;
using SampleRate = double;
using Sample32 = float;
using Sample64 = double;
using SpeakerArrangement = uint64;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;
using AttrID = const char*;

// Result codes outside Windows.
enum : tresult {
    kNoInterface = -1,
    kResultOk = 0,
    // Shares the value 0 with kResultOk, and kResultFalse is 1, so a result is compared with a
    // code and never tested as a boolean.
    kResultTrue = 0,
    kResultFalse = 1,
    kInvalidArgument = 2,
    kNotImplemented = 3,
    kInternalError = 4,
    kNotInitialized = 5,
    kOutOfMemory = 6,
};

enum MediaTypes : MediaType { kAudio = 0, kEvent = 1 };
enum BusDirections : BusDirection { kInput = 0, kOutput = 1 };
enum BusTypes : BusType { kMain = 0, kAux = 1 };
// Selects the member of the union in AudioBusBuffers: 32-bit samples use channelBuffers32, 64-bit
// samples channelBuffers64.
enum SymbolicSampleSizes : int32 { kSample32 = 0, kSample64 = 1 };
enum ProcessModes : int32 { kRealtime = 0, kPrefetch = 1, kOffline = 2 };

// IComponentHandler::restartComponent flags.
enum RestartFlags : int32 {
    // Each flag is one bit, so a single call can report several changes: 12 is kParamValuesChanged
    // (4) together with kLatencyChanged (8).
    kReloadComponent = 1 << 0,
    kIoChanged = 1 << 1,
    kParamValuesChanged = 1 << 2,
    kLatencyChanged = 1 << 3,
    kParamTitlesChanged = 1 << 4,
    kMidiCCAssignmentChanged = 1 << 5,
    kNoteExpressionChanged = 1 << 6,
    kIoTitlesChanged = 1 << 7,
    kPrefetchableSupportChanged = 1 << 8,
    kRoutingInfoChanged = 1 << 9,
};

// ParameterInfo::flags
enum ParameterFlags : int32 {
    kCanAutomate = 1 << 0,
    kIsReadOnly = 1 << 1,
    kIsWrapAround = 1 << 2,
    kIsList = 1 << 3,
    kIsHidden = 1 << 4,
    // The numbering jumps from bit 4 to bit 15, so these two are 32768 and 65536.
    kIsProgramChange = 1 << 15,
    kIsBypass = 1 << 16,
};

// The 16 bytes of an interface or class ID from its four 32-bit words, each
// most significant byte first.
struct Uid {
    // Wrapped in a struct because a bare array can be neither returned from a function nor
    // assigned.
    char bytes[16];
};
constexpr Uid MakeUid(uint32 l1, uint32 l2, uint32 l3, uint32 l4)
{
    Uid uid{};
    const uint32 words[4] = {l1, l2, l3, l4};
    // The shift runs 24, 16, 8, 0 within a word. With 0xC0000000 as the third word, w = 2 and b =
    // 0 write 0xC0 to byte 8. Shifting, instead of copying memory, keeps the result independent of
    // the machine's byte order and usable in constant expressions.
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b)
            uid.bytes[w * 4 + b] = static_cast<char>((words[w] >> (24 - 8 * b)) & 0xFF);
    return uid;
}

// --- Records ---------------------------------------------------------------------

struct PFactoryInfo {
    char vendor[64];
    char url[256];
    char email[128];
    int32 flags;
};

// Filled in by the plug-in, so the text fields are arrays inside the record and not pointers. The
// 16 bytes of cid are what createInstance takes to make the class.
struct PClassInfo {
    TUID cid;
    int32 cardinality;
    char category[32];
    char name[64];
};

// Starts with the same four fields as PClassInfo and continues with the details only
// IPluginFactory2 gives.
struct PClassInfo2 {
    TUID cid;
    int32 cardinality;
    char category[32];
    char name[64];
    uint32 classFlags;
    char subCategories[128];
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};

// Values cross the interface normalized to 0..1. A stepCount of 0 means a continuous parameter,
// and n means n + 1 distinct states, so a switch has 1.
struct ParameterInfo {
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    int32 stepCount;
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};

struct BusInfo {
    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    String128 name;
    BusType busType;
    uint32 flags;
};

struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};

// maxSamplesPerBlock is the upper limit for numSamples in the process calls that follow.
struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};

struct AudioBusBuffers {
    int32 numChannels;
    // One bit per channel, the lowest for channel 0; a set bit marks that channel's buffer as
    // silent.
    uint64 silenceFlags;
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};

// Declared ahead because ProcessData only points to them. IEventList and ProcessContext stay
// incomplete in this header, so their pointers can be passed on but not followed.
class IParameterChanges;
class IEventList;
struct ProcessContext;

// Describes one block. numInputs and numOutputs count the buses in the two arrays, not channels;
// each bus carries its own channel count.
struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

// 64 + 256 + 128 + 4 = 452, with no padding.
static_assert(sizeof(PFactoryInfo) == 452);
static_assert(sizeof(PClassInfo) == 116);
// 16 + 4 + 32 = 52, and the 64 bytes of name bring the record to 116.
static_assert(offsetof(PClassInfo, name) == 52);
static_assert(sizeof(PClassInfo2) == 440);
static_assert(offsetof(PClassInfo2, subCategories) == 120);
// 120 + 128 + 64 + 64 = 376; the last 64 bytes make 440.
static_assert(offsetof(PClassInfo2, sdkVersion) == 376);
static_assert(offsetof(ParameterInfo, stepCount) == 772);
// An ID of 4 bytes and three strings of 256 put stepCount at 772. The double then falls on 776, a
// multiple of 8, without a gap.
static_assert(offsetof(ParameterInfo, defaultNormalizedValue) == 776);
static_assert(sizeof(ParameterInfo) == 792);
static_assert(offsetof(BusInfo, busType) == 268);
static_assert(sizeof(BusInfo) == 276);
// Three 32-bit fields end at 12, and the double is aligned to 16, leaving 4 bytes of padding.
static_assert(offsetof(ProcessSetup, sampleRate) == 16);
static_assert(sizeof(ProcessSetup) == 24);
static_assert(offsetof(AudioBusBuffers, silenceFlags) == 8);
static_assert(sizeof(AudioBusBuffers) == 24);
static_assert(offsetof(ProcessData, inputs) == 24);
// Five 32-bit fields end at 20 and are padded to 24; seven pointers of 8 bytes follow, giving 80.
static_assert(sizeof(ProcessData) == 80);

// --- Interfaces (virtual-table order) ----------------------------------------------

// A plug-in's interface objects are tables the ABI lays out, not objects of
// these classes: UBSan's dynamic-type check (vptr) cannot know them, so each
// function of ours that calls into a plug-in is exempt from that check alone.
#if defined(__GNUC__) || defined(__clang__)
#define VST3_CALLS_PLUGIN __attribute__((no_sanitize("vptr")))
#else
#define VST3_CALLS_PLUGIN
#endif

// Its three methods take the first slots of each interface below. A virtual destructor would add
// slots and shift every method after it, so objects end through release and not through delete.
class FUnknown
{
public:
    // On success the caller receives a counted reference and owes it a release.
    virtual tresult queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 addRef() = 0;
    virtual uint32 release() = 0;
};

class IBStream : public FUnknown
{
public:
    // These numbers cross the boundary as plain integers in seek's `mode`, so they are fixed.
    enum SeekMode : int32 { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };
    virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
    virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
    virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult tell(int64* pos) = 0;
};

class IPluginBase : public FUnknown
{
public:
    // Called before the object is used, with the host's context object; terminate is its
    // counterpart before the last release.
    virtual tresult initialize(FUnknown* context) = 0;
    virtual tresult terminate() = 0;
};

class IPluginFactory : public FUnknown
{
public:
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 countClasses() = 0;
    virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
    // cid and iid are typed as strings but carry the 16 raw ID bytes. They may contain zeros, so
    // they must not be measured or copied as text.
    virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;
};

class IPluginFactory2 : public IPluginFactory
{
public:
    // Inheriting from IPluginFactory puts this in the slot right after createInstance, so the
    // older calls work through this pointer as well.
    virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;
};

// The processing half of a plug-in. getControllerClassId names the class of the matching
// controller, which the host creates through the factory when it is a separate object.
class IComponent : public IPluginBase
{
public:
    virtual tresult getControllerClassId(TUID classId) = 0;
    virtual tresult setIoMode(IoMode mode) = 0;
    virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;
    // Reference parameters travel as addresses in this ABI, exactly like pointers.
    virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
    virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
    virtual tresult setActive(TBool state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
};

// Reached from the component through queryInterface, as it does not derive from IComponent.
// setupProcessing comes while the component is inactive; then follow setActive and setProcessing,
// and only then process.
class IAudioProcessor : public FUnknown
{
public:
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                       int32 numOuts) = 0;
    virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
    virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 getLatencySamples() = 0;
    virtual tresult setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    virtual tresult process(ProcessData& data) = 0;
    virtual uint32 getTailSamples() = 0;
};

// Implemented by the host and given to the controller with setComponentHandler. A user's edit
// arrives as beginEdit, any number of performEdit calls and endEdit, all with the same ID.
class IComponentHandler : public FUnknown
{
public:
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(int32 flags) = 0;
};

class IComponentHandler2 : public FUnknown
{
public:
    virtual tresult setDirty(TBool state) = 0;
    virtual tresult requestOpenEditor(FIDString name) = 0;
    virtual tresult startGroupEdit() = 0;
    virtual tresult finishGroupEdit() = 0;
};

// The parameter and editor half of a plug-in. setComponentState receives the component's saved
// state so that the controller shows the same values, while setState and getState deal with the
// controller's own data.
class IEditController : public IPluginBase
{
public:
    virtual tresult setComponentState(IBStream* state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    virtual int32 getParameterCount() = 0;
    virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
    virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
    virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    // Returned as an untyped pointer because no view interface is declared here.
    virtual void* createView(FIDString name) = 0;
};

class IAttributeList : public FUnknown
{
public:
    virtual tresult setInt(AttrID id, int64 value) = 0;
    virtual tresult getInt(AttrID id, int64& value) = 0;
    virtual tresult setFloat(AttrID id, double value) = 0;
    virtual tresult getFloat(AttrID id, double& value) = 0;
    virtual tresult setString(AttrID id, const TChar* string) = 0;
    // The size is in bytes, not in characters: a String128 is 256.
    virtual tresult getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;
    virtual tresult setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;
    virtual tresult getBinary(AttrID id, const void*& data, uint32& sizeInBytes) = 0;
};

class IMessage : public FUnknown
{
public:
    virtual FIDString getMessageID() = 0;
    virtual void setMessageID(FIDString id) = 0;
    virtual IAttributeList* getAttributes() = 0;
};

// Links component and controller so that they can exchange IMessage objects; each side is
// connected to the other, which takes two calls.
class IConnectionPoint : public FUnknown
{
public:
    virtual tresult connect(IConnectionPoint* other) = 0;
    virtual tresult disconnect(IConnectionPoint* other) = 0;
    virtual tresult notify(IMessage* message) = 0;
};

// Implemented by the host and passed as the context of initialize. Plug-ins use createInstance to
// get message and attribute list objects from the host.
class IHostApplication : public FUnknown
{
public:
    virtual tresult getName(String128 name) = 0;
    virtual tresult createInstance(TUID cid, TUID iid, void** obj) = 0;
};

// The changes of one parameter within one block, each point placed by its sample offset from the
// start of the block.
class IParamValueQueue : public FUnknown
{
public:
    virtual ParamID getParameterId() = 0;
    virtual int32 getPointCount() = 0;
    virtual tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
    virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;
};

// Holds one queue per changed parameter. ProcessData carries one such list into the plug-in and
// one out of it.
class IParameterChanges : public FUnknown
{
public:
    virtual int32 getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData(int32 index) = 0;
    virtual IParamValueQueue* addParameterData(const ParamID& id, int32& index) = 0;
};

// --- Interface IDs ---------------------------------------------------------------------

inline constexpr Uid kFUnknownIid = MakeUid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
// inline gives all files that include this header one shared constant. A wrong digit in an ID
// still compiles and only shows when queryInterface refuses it.
inline constexpr Uid kIBStreamIid = MakeUid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
inline constexpr Uid kIPluginBaseIid = MakeUid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
inline constexpr Uid kIPluginFactoryIid = MakeUid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
inline constexpr Uid kIPluginFactory2Iid = MakeUid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
inline constexpr Uid kIComponentIid = MakeUid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
inline constexpr Uid kIAudioProcessorIid = MakeUid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
inline constexpr Uid kIEditControllerIid = MakeUid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
inline constexpr Uid kIConnectionPointIid = MakeUid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
inline constexpr Uid kIComponentHandlerIid = MakeUid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
inline constexpr Uid kIComponentHandler2Iid = MakeUid(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC);
inline constexpr Uid kIHostApplicationIid = MakeUid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
inline constexpr Uid kIMessageIid = MakeUid(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
inline constexpr Uid kIAttributeListIid = MakeUid(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
inline constexpr Uid kIParamValueQueueIid = MakeUid(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
inline constexpr Uid kIParameterChangesIid = MakeUid(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);

}  // namespace Vst3
