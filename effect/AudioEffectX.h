#pragma once
// A small VST 2.4 effect base: owns the AEffect record, turns the host's
// dispatcher opcodes into virtual calls and wraps the host callback. It keeps
// the VST 2.4 default answers for everything a derived effect leaves alone.

#include "platform/vst2/Vst2Abi.h"

namespace Vst2 {

class AudioEffectX {
public:
    AudioEffectX(HostCallback host, Int32 numPrograms, Int32 numParams);
    virtual ~AudioEffectX();

    AudioEffectX(const AudioEffectX&) = delete;
    AudioEffectX& operator=(const AudioEffectX&) = delete;

    AEffect* getAeffect() { return &m_Effect; }
    HostCallback getHostCallback() const { return m_pHost; }

    // Dispatcher: one opcode in, one virtual call out.
    virtual IntPtr dispatcher(Int32 opcode, Int32 index, IntPtr value, void* ptr, float opt);

    // Lifecycle
    virtual void open() {}
    virtual void close() {}
    // After effClose has been dispatched and before the object is deleted,
    // outside any lock the dispatcher takes: stop work that other threads
    // could still start on this object while its destructors run.
    virtual void stopBeforeDelete() {}
    virtual void suspend() {}
    virtual void resume() {}

    // Processing and parameters
    virtual void processReplacing(float** inputs, float** outputs, Int32 sampleFrames) = 0;
    virtual void processDoubleReplacing(double** inputs, double** outputs, Int32 sampleFrames) {}
    virtual void setParameter(Int32 index, float value) {}
    virtual float getParameter(Int32 index) { return 0.0f; }
    virtual Int32 processEvents(VstEvents* events) { return 0; }

    // Programs
    virtual void setProgram(Int32 program) { m_iCurProgram = program; }
    virtual Int32 getProgram() { return m_iCurProgram; }
    virtual void setProgramName(const char* name) {}
    virtual void getProgramName(char* name) { name[0] = 0; }
    virtual bool getProgramNameIndexed(Int32 category, Int32 index, char* text) { return false; }
    virtual bool beginSetProgram() { return false; }
    virtual bool endSetProgram() { return false; }

    // Parameter texts
    virtual void getParameterLabel(Int32 index, char* label) { label[0] = 0; }
    virtual void getParameterDisplay(Int32 index, char* text) { text[0] = 0; }
    virtual void getParameterName(Int32 index, char* text) { text[0] = 0; }
    virtual bool canParameterBeAutomated(Int32 index) { return true; }
    virtual bool string2parameter(Int32 index, char* text) { return false; }
    virtual bool getParameterProperties(Int32 index, VstParameterProperties* p) { return false; }

    // Rate and size
    virtual void setSampleRate(float sampleRate) { m_fSampleRate = sampleRate; }
    virtual void setBlockSize(Int32 blockSize) { m_iBlockSize = blockSize; }
    float getSampleRate() const { return m_fSampleRate; }
    Int32 getBlockSize() const { return m_iBlockSize; }

    // State
    virtual Int32 getChunk(void** data, bool isPreset) { return 0; }
    virtual Int32 setChunk(void* data, Int32 byteSize, bool isPreset) { return 0; }

    // Pins and capabilities
    virtual bool getInputProperties(Int32 index, VstPinProperties* p) { return false; }
    virtual bool getOutputProperties(Int32 index, VstPinProperties* p) { return false; }
    virtual bool setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) { return false; }
    virtual bool getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output) {
        *input = nullptr;
        *output = nullptr;
        return false;
    }
    virtual bool setBypass(bool onOff) { return false; }
    virtual Int32 canDo(const char* text) { return 0; }
    virtual Int32 getPlugCategory() { return kPlugCategUnknown; }
    virtual Int32 getGetTailSize() { return 0; }
    virtual Int32 getVstVersion() { return 2400; }
    virtual Int32 getCurrentMidiProgram(Int32 channel, void* program) { return -1; }
    virtual Int32 startProcess() { return 0; }
    virtual Int32 stopProcess() { return 0; }
    virtual Int32 setTotalSampleToProcess(Int32 value) { return value; }
    virtual Int32 setProcessPrecision(Int32 precision) { return 0; }
    virtual Int32 getNumMidiInputChannels() { return 0; }
    virtual Int32 getNumMidiOutputChannels() { return 0; }

    // Identity
    virtual bool getEffectName(char* name) { return false; }
    virtual bool getVendorString(char* text) { return false; }
    virtual bool getProductString(char* text) { return false; }
    virtual Int32 getVendorVersion() { return 0; }
    virtual IntPtr vendorSpecific(Int32 index, IntPtr value, void* ptr, float opt) { return 0; }

    // Host side
    IntPtr callHost(Int32 opcode, Int32 index = 0, IntPtr value = 0, void* ptr = nullptr, float opt = 0.0f);
    Int32 getMasterVersion();
    bool getHostVendorString(char* text);   // text holds at least 65 bytes
    bool getHostProductString(char* text);  // text holds at least 65 bytes
    Int32 getHostVendorVersion();
    float updateSampleRate();
    // The host's time information with the fields `filter` asks for; null
    // when the host gives none. Valid until the next host call.
    VstTimeInfo* getTimeInfo(Int32 filter);
    bool ioChanged();
    bool sizeWindow(Int32 width, Int32 height);
    void setParameterAutomated(Int32 index, float value);
    bool beginEdit(Int32 index);
    bool endEdit(Int32 index);

    // Declarations into the AEffect record
    void setUniqueID(Int32 id) { m_Effect.uniqueID = id; }
    void setNumInputs(Int32 n) { m_Effect.numInputs = n; }
    void setNumOutputs(Int32 n) { m_Effect.numOutputs = n; }
    void setInitialDelay(Int32 samples) { m_Effect.initialDelay = samples; }
    void canProcessReplacing(bool state);
    void canDoubleReplacing(bool state);
    void programsAreChunks(bool state);
    void isSynth(bool state);
    void setEditorFlag(bool state);
    void setEffectVersion(Int32 version) { m_Effect.version = version; }

protected:
    AEffect m_Effect{};
    HostCallback m_pHost = nullptr;
    float m_fSampleRate = 44100.0f;
    Int32 m_iBlockSize = 1024;
    Int32 m_iCurProgram = 0;
    Int32 m_iNumPrograms = 0;
    Int32 m_iNumParams = 0;

private:
    void setFlag(Int32 flag, bool state);
};

// Copies at most maxChars characters of text and a terminating zero into dest.
void CopyText(char* dest, const char* text, int maxChars);

}  // namespace Vst2
