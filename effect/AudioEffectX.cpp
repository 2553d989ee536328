/*
 * Bridges the host's C record and the virtual methods of a C++ effect, in both directions. The
 * constructor fills m_Effect with thunks and a pointer back to the object; a host call enters a
 * thunk, which recovers the object through Self and calls a virtual, directly or through the
 * opcode switch in dispatcher. Calls the other way go through callHost, which hands the host the
 * same record. Closing through the record also deletes the object, so the record, being a member,
 * must not be used afterwards.
 */
#include "effect/AudioEffectX.h"

#include <cstring>

namespace Vst2 {

namespace {

// The object field is a void pointer made from an AudioEffectX*, so it must be cast back to
// exactly that type; a derived type needs a second cast from there.
AudioEffectX* Self(AEffect* e) {
    return e ? static_cast<AudioEffectX*>(e->object) : nullptr;
}

// Nothing may unwind into the host: every entry catches and answers neutrally.
IntPtr DispatcherThunk(AEffect* e, Int32 opcode, Int32 index, IntPtr value, void* ptr, float opt) {
    AudioEffectX* self = Self(e);
    if (!self)
        return 0;
    try {
        // Deletion belongs to the thunk, not to dispatcher: an override of dispatcher may hold a
        // lock, and that lock has to be released before the object goes. stopBeforeDelete runs
        // while the object is still whole, so its override can still reach derived members.
        // Nothing may touch self after the delete.
        if (opcode == effClose) {
            self->dispatcher(opcode, index, value, ptr, opt);
            self->stopBeforeDelete();
            delete self;
            return 1;
        }
        return self->dispatcher(opcode, index, value, ptr, opt);
    } catch (...) {
        return 0;
    }
}

void ProcessReplacingThunk(AEffect* e, float** in, float** out, Int32 frames) {
    if (AudioEffectX* self = Self(e)) {
        try {
            // If this throws, the output buffers keep whatever had been written up to that point.
            self->processReplacing(in, out, frames);
        } catch (...) {
        }
    }
}

void ProcessDoubleThunk(AEffect* e, double** in, double** out, Int32 frames) {
    if (AudioEffectX* self = Self(e)) {
        try {
            self->processDoubleReplacing(in, out, frames);
        } catch (...) {
        }
    }
}

void SetParameterThunk(AEffect* e, Int32 index, float value) {
    if (AudioEffectX* self = Self(e)) {
        try {
            self->setParameter(index, value);
        } catch (...) {
        }
    }
}

float GetParameterThunk(AEffect* e, Int32 index) {
    if (AudioEffectX* self = Self(e)) {
        try {
            return self->getParameter(index);
        } catch (...) {
        }
    }
    // Reached both for a record without an object and for a getParameter that threw.
    return 0.0f;
}

}  // namespace

// Writes up to maxChars + 1 bytes, so dest needs room for the terminator beyond the limit: with
// maxChars 8, a 20-character text gives 8 characters and a zero in dest[8]. A null text or a limit
// of 0 gives an empty string, and a negative limit leaves dest untouched. The two buffers must not
// overlap.
void CopyText(char* dest, const char* text, int maxChars) {
    if (!dest)
        return;
    if (!text || maxChars <= 0) {
        if (maxChars >= 0)
            dest[0] = 0;
        return;
    }
    // strnlen stops at the limit, so text needs no terminator within its first maxChars
    // characters.
    std::size_t n = strnlen(text, static_cast<std::size_t>(maxChars));
    std::memcpy(dest, text, n);
    dest[n] = 0;
}

// The pins, ID and version set here are starting values that a derived constructor replaces
// through the setters. Flags start at zero, so a capability is announced only once its setter has
// been called.
AudioEffectX::AudioEffectX(HostCallback host, Int32 numPrograms, Int32 numParams)
    : m_pHost(host), m_iNumPrograms(numPrograms), m_iNumParams(numParams) {
    m_Effect.magic = kEffectMagic;
    m_Effect.dispatcher = &DispatcherThunk;
    m_Effect.process = nullptr;
    m_Effect.setParameter = &SetParameterThunk;
    m_Effect.getParameter = &GetParameterThunk;
    m_Effect.numPrograms = numPrograms;
    m_Effect.numParams = numParams;
    m_Effect.numInputs = 1;
    m_Effect.numOutputs = 2;
    m_Effect.ioRatio = 1.0f;
    m_Effect.object = this;
    m_Effect.uniqueID = 0;
    m_Effect.version = 1;
    m_Effect.processReplacing = &ProcessReplacingThunk;
    // Installed for each effect, even one without double processing; canDoubleReplacing is what
    // tells the host about it.
    m_Effect.processDoubleReplacing = &ProcessDoubleThunk;
}

// Runs after the derived destructors; from here on Self yields null for this record.
AudioEffectX::~AudioEffectX() {
    m_Effect.object = nullptr;
}

// Unpacks the untyped arguments, whose meaning changes with the opcode. Cases that write to or
// read from ptr mostly check it first, so those virtuals can rely on a non-null pointer;
// effSetChunk, effProcessEvents, effGetCurrentMidiProgram and effVendorSpecific pass it on as it
// came. Boolean results become 1 or 0.
IntPtr AudioEffectX::dispatcher(Int32 opcode, Int32 index, IntPtr value, void* ptr, float opt) {
    auto* text = static_cast<char*>(ptr);
    switch (opcode) {
    case effOpen: open(); return 0;
    // Calls only the close hook; a direct call to dispatcher does not delete the object.
    case effClose: close(); return 0;
    case effSetProgram:
        // Checked as IntPtr before narrowing, so a large value can't wrap into the valid range.
        // With one program only 0 passes.
        if (value >= 0 && value < m_iNumPrograms)
            setProgram(static_cast<Int32>(value));
        return 0;
    case effGetProgram: return getProgram();
    case effSetProgramName:
        if (text)
            setProgramName(text);
        return 0;
    case effGetProgramName:
        if (text)
            getProgramName(text);
        return 0;
    case effGetParamLabel:
        if (text)
            getParameterLabel(index, text);
        return 0;
    case effGetParamDisplay:
        if (text)
            getParameterDisplay(index, text);
        return 0;
    case effGetParamName:
        if (text)
            getParameterName(index, text);
        return 0;
    case effSetSampleRate: setSampleRate(opt); return 0;
    case effSetBlockSize: setBlockSize(static_cast<Int32>(value)); return 0;
    case effMainsChanged:
        if (value)
            resume();
        else
            suspend();
        return 0;
    // A non-zero index asks for the current program alone, zero for the whole bank. The result is
    // the chunk's size in bytes.
    case effGetChunk: return ptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk: return setChunk(ptr, static_cast<Int32>(value), index != 0);
    case effProcessEvents: return processEvents(static_cast<VstEvents*>(ptr));
    case effCanBeAutomated: return canParameterBeAutomated(index) ? 1 : 0;
    case effString2Parameter: return text ? (string2parameter(index, text) ? 1 : 0) : 0;
    // The category travels in value and the program in index, the reverse of the order a reader
    // might expect.
    case effGetProgramNameIndexed: return text ? (getProgramNameIndexed(static_cast<Int32>(value), index, text) ? 1 : 0) : 0;
    case effGetInputProperties: return ptr ? (getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0) : 0;
    case effGetOutputProperties: return ptr ? (getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0) : 0;
    case effGetPlugCategory: return getPlugCategory();
    case effSetSpeakerArrangement:
        if (!ptr || value == 0)
            return 0;
        // Two pointers are needed here: the input arrangement arrives as an integer in value, the
        // output arrangement in ptr. Both are checked above.
        return setSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement*>(value),
                                     static_cast<VstSpeakerArrangement*>(ptr)) ? 1 : 0;
    case effGetSpeakerArrangement:
        if (!ptr || value == 0)
            return 0;
        return getSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement**>(value),
                                     static_cast<VstSpeakerArrangement**>(ptr)) ? 1 : 0;
    case effSetBypass: return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName: return text ? (getEffectName(text) ? 1 : 0) : 0;
    case effGetVendorString: return text ? (getVendorString(text) ? 1 : 0) : 0;
    case effGetProductString: return text ? (getProductString(text) ? 1 : 0) : 0;
    case effGetVendorVersion: return getVendorVersion();
    case effVendorSpecific: return vendorSpecific(index, value, ptr, opt);
    case effCanDo: return text ? canDo(text) : 0;
    case effGetTailSize: return getGetTailSize();
    case effGetParameterProperties:
        return ptr ? (getParameterProperties(index, static_cast<VstParameterProperties*>(ptr)) ? 1 : 0) : 0;
    case effGetVstVersion: return getVstVersion();
    case effGetCurrentMidiProgram: return getCurrentMidiProgram(index, ptr);
    case effBeginSetProgram: return beginSetProgram() ? 1 : 0;
    case effEndSetProgram: return endSetProgram() ? 1 : 0;
    case effStartProcess: return startProcess();
    case effStopProcess: return stopProcess();
    case effSetTotalSampleToProcess: return setTotalSampleToProcess(static_cast<Int32>(value));
    case effSetProcessPrecision: return setProcessPrecision(static_cast<Int32>(value));
    case effGetNumMidiInputChannels: return getNumMidiInputChannels();
    case effGetNumMidiOutputChannels: return getNumMidiOutputChannels();
    default: return 0;
    }
}

// With no host callback the answer is 0, which the wrappers below turn into false, null or an
// unchanged rate.
IntPtr AudioEffectX::callHost(Int32 opcode, Int32 index, IntPtr value, void* ptr, float opt) {
    return m_pHost ? m_pHost(&m_Effect, opcode, index, value, ptr, opt) : 0;
}

Int32 AudioEffectX::getMasterVersion() {
    Int32 version = static_cast<Int32>(callHost(audioMasterVersion));
    return version;
}

bool AudioEffectX::getHostVendorString(char* text) {
    // Emptied first, so a host that ignores the request leaves an empty string and not stale
    // bytes.
    text[0] = 0;
    bool ok = callHost(audioMasterGetVendorString, 0, 0, text) != 0;
    text[kMaxVendorStrLen] = 0;  // a host that forgot the terminator
    return ok;
}

bool AudioEffectX::getHostProductString(char* text) {
    text[0] = 0;
    bool ok = callHost(audioMasterGetProductString, 0, 0, text) != 0;
    text[kMaxProductStrLen] = 0;
    return ok;
}

Int32 AudioEffectX::getHostVendorVersion() {
    return static_cast<Int32>(callHost(audioMasterGetVendorVersion));
}

// Only a positive answer replaces the stored rate; after 0 the previous one stays, 44100 if none
// was ever set.
float AudioEffectX::updateSampleRate() {
    IntPtr rate = callHost(audioMasterGetSampleRate);
    if (rate > 0)
        m_fSampleRate = static_cast<float>(rate);
    return m_fSampleRate;
}

VstTimeInfo* AudioEffectX::getTimeInfo(Int32 filter) {
    // The filter goes in value, and the host returns the address of its own structure as an
    // integer.
    return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

bool AudioEffectX::ioChanged() {
    return callHost(audioMasterIOChanged) != 0;
}

bool AudioEffectX::sizeWindow(Int32 width, Int32 height) {
    return callHost(audioMasterSizeWindow, width, height) != 0;
}

// Applies the value to the effect before telling the host, so a host that reads the parameter back
// during the callback finds the new value. Goes straight to the virtual, not through a thunk, so
// an exception from setParameter reaches the caller.
void AudioEffectX::setParameterAutomated(Int32 index, float value) {
    setParameter(index, value);
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

bool AudioEffectX::beginEdit(Int32 index) {
    return callHost(audioMasterBeginEdit, index) != 0;
}

bool AudioEffectX::endEdit(Int32 index) {
    return callHost(audioMasterEndEdit, index) != 0;
}

// Changes one bit and leaves the others, so the capability setters below can be called in any
// order.
void AudioEffectX::setFlag(Int32 flag, bool state) {
    if (state)
        m_Effect.flags |= flag;
    else
        m_Effect.flags &= ~flag;
}

void AudioEffectX::canProcessReplacing(bool state) { setFlag(effFlagsCanReplacing, state); }
void AudioEffectX::canDoubleReplacing(bool state) { setFlag(effFlagsCanDoubleReplacing, state); }
void AudioEffectX::programsAreChunks(bool state) { setFlag(effFlagsProgramChunks, state); }
void AudioEffectX::isSynth(bool state) { setFlag(effFlagsIsSynth, state); }
void AudioEffectX::setEditorFlag(bool state) { setFlag(effFlagsHasEditor, state); }

}  // namespace Vst2
