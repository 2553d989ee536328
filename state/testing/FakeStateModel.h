/*
 * Keeps the whole model in public members that a test fills in and reads directly. Getters return
 * those members, mostly with a fixed answer for an index out of range. Setters store the new
 * value, and some also append to a call list or raise a notification, many of them only when the
 * value really changes. The constructor sizes everything that is counted by parameter or program.
 */
#pragma once
// A model for the state tests: plain data behind IQuorvelStateModel, with a
// log of the calls that change it, so tests can check order and count.

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "state/IQuorvelStateModel.h"

namespace QuorvelStateTest {

// Virtual inheritance lets a test class combine this model with another class that derives
// virtually from the same interface and still have one base object.
class FakeStateModel : public virtual IQuorvelStateModel {
public:
    // One entry of the parameter log. The defaulted comparison lets tests compare whole logs; it
    // uses float equality, so an entry with a NaN value matches nothing.
    struct ParameterCall {
        int32_t index;
        int32_t source;
        float value;
        bool operator==(const ParameterCall&) const = default;
    };

    explicit FakeStateModel(int32_t iParameters = 4, int32_t iPrograms = 2)
    {
        SetParameters(iParameters);
        programValues.assign(iPrograms, std::vector<float>(iParameters, 0.0f));
        // -1 marks a free slot, since 0 is a valid parameter index.
        for (auto& row : midiRows)
            row.fill(-1);
    }

    // Throws away all earlier parameter data, including the MIDI assignments, but leaves
    // programValues and midiRows alone. A test that raises the count and then uses programs has to
    // resize the program rows too, because InRange goes by the number of values.
    void SetParameters(int32_t iCount)
    {
        names.assign(iCount, "");
        // Gives the names P0, P1, P2 and so on.
        for (int32_t i = 0; i < iCount; ++i)
            names[i] = std::to_string(i).insert(0, 1, 'P');
        values.assign(iCount, 0.0f);
        // Differs from the starting value 0, so a parameter reset to its default can be told from
        // one never touched.
        defaults.assign(iCount, 0.5f);
        steps.assign(iCount, 1);
        inState.assign(iCount, true);
        midi.assign(iCount, MidiAssignmentEntry());
    }

    bool InRange(int32_t i) const { return i >= 0 && i < static_cast<int32_t>(values.size()); }

    // --- data the tests set and read
    std::vector<std::string> names;
    std::vector<float> values;
    std::vector<float> defaults;
    std::vector<int32_t> steps;
    std::vector<bool> inState;
    std::vector<ParameterCall> parameterCalls;
    std::vector<std::vector<float>> programValues;
    int32_t currentProgram = -1;
    // Parentheses are needed: with braces the vector would hold the two values 20 and 0 instead of
    // twenty zeros.
    std::vector<float> extValues = std::vector<float>(20, 0.0f);
    std::vector<std::string> extNames;
    std::vector<float> extResetValues = std::vector<float>(20, 0.0f);
    std::vector<std::pair<int32_t, float>> extCalls;
    bool multiModule = false;
    bool keepsExtText = false;
    std::string extText;
    bool bypass = false;
    bool smoothBypass = false;
    std::string storedState;
    std::vector<std::string> storedStateCalls;
    std::vector<std::string> bracket;  // "restoring 1", "commit", "restoring 0"
    bool locksSuspended = true;
    std::set<int32_t> lockedParameters;
    std::set<int32_t> lockedExt;
    bool disregardLocks = false;
    int32_t subPluginSlots = 0;
    std::vector<std::string> subPluginCalls;
    std::map<int32_t, std::string> slotChunks;  // what CompareSubPluginChunk matches
    int32_t collection = 0;
    bool restoreFlags = false;
    std::vector<Quorvel::MacroList> mappings;
    int32_t hostMode = 2;
    bool streamingDisplay = false;
    std::string presetUuid;
    std::vector<uint32_t> notifications;
    int32_t windowWidth = 0;
    int32_t windowHeight = 0;
    std::vector<bool> panels{false, false, false};
    std::map<std::string, int32_t> meterLayouts;
    // Starts as true while a record read from an empty settings message has false, so applying
    // such a record shows up as a change.
    bool calibrationFlag = true;
    std::vector<MidiAssignmentEntry> midi;
    // One row for each MIDI source from 0 to 130, holding the indices of up to 100 parameters
    // assigned to it.
    std::array<std::array<int32_t, 100>, 131> midiRows{};
    std::array<int32_t, 4> numberFields{-1, -1, -1, -1};
    std::array<std::string, 4> textFields;
    bool favourite = false;
    std::vector<std::string> valueList;
    bool mainOutSelected = false;
    std::string stateString;
    std::unique_ptr<google::protobuf::Any> projectState;
    int32_t projectStateCalls = 0;
    int32_t appliedCalls = 0;

    // Compares whole values and not single bits: a notification of 0x14 counts for neither 0x4 nor
    // 0x10.
    int32_t CountNotifications(uint32_t bits) const
    {
        int32_t n = 0;
        for (uint32_t b : notifications)
            n += b == bits;
        return n;
    }

    // --- IQuorvelStateModel
    int32_t GetNumParameters() const override { return static_cast<int32_t>(values.size()); }
    std::string GetParameterName(int32_t i, int32_t) const override { return InRange(i) ? names[i] : ""; }
    float GetParameterValue(int32_t i) const override { return InRange(i) ? values[i] : -1.0f; }
    // An index out of range counts as being in the state; testing the range first also keeps
    // inState from being read outside its bounds.
    bool IsParameterInState(int32_t i) const override { return !InRange(i) || inState[i]; }
    float GetParameterDefault(int32_t i) const override { return InRange(i) ? defaults[i] : -1.0f; }
    int32_t GetParameterStepCount(int32_t i) const override { return InRange(i) ? steps[i] : -1; }
    void SetParameterValue(int32_t i, int32_t source, float value) override
    {
        // Logged before the range check, so a test also sees calls with a bad index, which change
        // no value.
        parameterCalls.push_back({i, source, value});
        if (InRange(i))
            values[i] = value;
    }
    // Goes into the same log as the parameter calls, with the marker -1, -1, 0, so a test can
    // check that it comes before or after them.
    void RemapHostParameters() override { parameterCalls.push_back({-1, -1, 0.0f}); }

    int32_t GetNumPrograms() const override { return static_cast<int32_t>(programValues.size()); }
    void SetProgramParameterValue(int32_t program, int32_t i, float value) override
    {
        if (program < 0 || program >= GetNumPrograms() || !InRange(i))
            return;
        const float old = programValues[program][i];
        programValues[program][i] = value;
        // Written as "not less than" so that a NaN on either side counts as a change. A difference
        // below 0.000001 is stored but raises no notification.
        if (!(std::fabs(old - value) < 1e-6f))
            NotifyChange(0x4);
    }
    int32_t GetCurrentProgram() const override { return currentProgram; }
    void SetCurrentProgramIndex(int32_t program) override { currentProgram = program; }

    float GetExtendedFeatureValue(int32_t i) const override
    {
        return i >= 0 && i < static_cast<int32_t>(extValues.size()) ? extValues[i] : -1.0f;
    }
    std::string GetExtendedFeatureName(int32_t i) const override
    {
        return i >= 0 && i < static_cast<int32_t>(extNames.size()) ? extNames[i] : "";
    }
    float GetExtendedFeatureResetValue(int32_t i) const override
    {
        return i >= 0 && i < static_cast<int32_t>(extResetValues.size()) ? extResetValues[i] : -1.0f;
    }
    void SetExtendedFeatureValue(int32_t i, float value, bool) override
    {
        // Logged whether or not the index is in range; only an index in range changes a value.
        extCalls.emplace_back(i, value);
        if (i >= 0 && i < static_cast<int32_t>(extValues.size()))
            extValues[i] = value;
    }
    bool IsMultiModule() const override { return multiModule; }
    bool KeepsExtendedFeaturesText() const override { return keepsExtText; }
    std::string GetExtendedFeaturesText() const override { return extText; }
    void SetExtendedFeaturesText(const std::string& bytes) override { extText = bytes; }

    bool GetBypass() const override { return bypass; }
    void SetBypass(bool b) override { bypass = b; }
    bool GetSmoothBypass() const override { return smoothBypass; }
    void SetSmoothBypass(bool b) override { smoothBypass = b; }
    std::string GetStoredState() const override { return storedState; }
    void SetStoredState(const std::string& bytes) override
    {
        // The list keeps every call while storedState holds only the last bytes, so setting the
        // same bytes twice can still be noticed.
        storedStateCalls.push_back(bytes);
        storedState = bytes;
    }
    // Shares one list with SetRestoringState, so the order of commit and the restoring calls can
    // be checked.
    void CommitStoredState() override { bracket.push_back("commit"); }
    void SetRestoringState(bool b) override { bracket.push_back(b ? "restoring 1" : "restoring 0"); }

    bool AreLocksSuspended() const override { return locksSuspended; }
    std::set<int32_t> GetLockedParameters() const override { return lockedParameters; }
    std::set<int32_t> GetLockedExtendedFeaturesParameters() const override { return lockedExt; }
    void SetLockedParameters(const std::set<int32_t>& s) override { lockedParameters = s; }
    void SetLockedExtendedFeaturesParameters(const std::set<int32_t>& s) override { lockedExt = s; }
    bool DisregardLockedParametersWhenComparing() const override { return disregardLocks; }

    int32_t GetNumSubPluginSlots() const override { return subPluginSlots; }
    bool LoadSubPlugin(const std::string& id, const std::string& table, int32_t slot, bool, bool, int64_t) override
    {
        // Loads, chunks and pending chunks go into one list as text, which shows their order
        // across slots. Loading id "abc" with table "t" into slot 1 gives "load 1 abc t".
        subPluginCalls.push_back("load " + std::to_string(slot) + " " + id + " " + table);
        // An empty id or the id "missing" makes the load fail, which gives tests a way to reach
        // the failure path.
        return !id.empty() && id != "missing";
    }
    void SetSubPluginChunk(int32_t slot, const std::string& bytes) override
    {
        subPluginCalls.push_back("chunk " + std::to_string(slot) + " " + bytes);
    }
    void SetPendingSubPluginChunk(int32_t slot, const std::string& bytes) override
    {
        subPluginCalls.push_back("pending " + std::to_string(slot) + " " + bytes);
    }
    bool CompareSubPluginChunk(int32_t slot, const std::string& bytes, bool) const override
    {
        const auto it = slotChunks.find(slot);
        // A slot without an entry never matches, not even for empty bytes.
        return it != slotChunks.end() && it->second == bytes;
    }
    void SetSubPluginRestoreFlags(bool b) override { restoreFlags = b; }
    int32_t GetCollectionId() const override { return collection; }
    void SetCollectionId(int32_t c) override
    {
        // The comparison has to come before the assignment, or no change would be seen.
        if (c != collection)
            NotifyChange(0x80000);
        collection = c;
    }
    // Each mapping is kept in the order of the calls, so both their number and the latest one can
    // be checked.
    void ApplyParameterMapping(const Quorvel::MacroList& mapping) override { mappings.push_back(mapping); }

    int32_t GetHostMode() const override { return hostMode; }
    bool IsStreamingDisplayOpen() const override { return streamingDisplay; }
    std::string GetCurrentPresetUuid() const override { return presetUuid; }
    void SetCurrentPresetUuid(const std::string& uuid) override { presetUuid = uuid; }
    // Each call adds an entry, and equal notifications are not merged, so tests can count them.
    void NotifyChange(uint32_t bits) override { notifications.push_back(bits); }

    int32_t GetWindowWidth() const override { return windowWidth; }
    int32_t GetWindowHeight() const override { return windowHeight; }
    void SetWindowSize(int32_t w, int32_t h) override
    {
        windowWidth = w;
        windowHeight = h;
    }
    std::vector<bool> GetPanelVisibility() const override { return panels; }
    void SetPanelVisibility(bool s, bool w, bool e) override { panels = {s, w, e}; }
    std::map<std::string, int32_t> GetMeterLayouts() const override { return meterLayouts; }
    // A repeated name overwrites: setting b to 2, a to 1 and b to 3 leaves two entries, with b at
    // 3.
    void SetMeterLayout(const std::string& name, int32_t value) override { meterLayouts[name] = value; }
    bool GetSweetspotMeterCalibrateInputUnclicked() const override { return calibrationFlag; }
    void SetSweetspotMeterCalibrateInputUnclicked(bool flag) override
    {
        // An unchanged flag returns early, so it raises no notification.
        if (flag == calibrationFlag)
            return;
        NotifyChange(0x10000000);
        calibrationFlag = flag;
    }

    int32_t GetMidiAssignmentCount() const override { return static_cast<int32_t>(midi.size()); }
    MidiAssignmentEntry GetMidiAssignment(int32_t i) const override
    {
        return i >= 0 && i < GetMidiAssignmentCount() ? midi[i] : MidiAssignmentEntry();
    }
    void ClearMidiAssignments() override
    {
        for (auto& entry : midi)
            entry = MidiAssignmentEntry();
        // The rows list the same assignments by source, so they have to be emptied together with
        // the entries.
        for (auto& row : midiRows)
            row.fill(-1);
        NotifyChange(0x8000);
    }
    void SetMidiAssignment(int32_t i, int32_t source, bool invert, float start, float end) override
    {
        // Both at calls throw std::out_of_range for a bad index or source. The entry is stored
        // first, so a bad source throws after the entry has changed.
        midi.at(i) = {source, 0.0f, invert, start, end};
        // Takes the first slot that is free or already holds this parameter, so setting it again
        // adds no duplicate. In an empty row, parameters 2 and 0 fill the first two slots; a
        // second call for 2 stops at the first. A full row stays as it is, and so do the rows of
        // other sources.
        for (auto& slot : midiRows.at(source))
            if (slot == i || slot == -1) {
                slot = i;
                break;
            }
        NotifyChange(0x8000);
    }

    int32_t GetNumberField(int32_t i) const override { return numberFields.at(i); }
    void SetNumberField(int32_t number, int32_t i) override
    {
        // Compared with the old value before storing, so setting the same number again raises
        // nothing. The text, favourite, list, main-out and state-string setters below follow the
        // same pattern and share the bit 0x10.
        if (numberFields.at(i) != number)
            NotifyChange(0x10);
        numberFields.at(i) = number;
    }
    std::string GetTextField(int32_t i) const override { return textFields.at(i); }
    void SetTextField(const std::string& text, int32_t i) override
    {
        if (textFields.at(i) != text)
            NotifyChange(0x10);
        textFields.at(i) = text;
    }
    bool GetFavouriteTrack() const override { return favourite; }
    void SetFavouriteTrack(bool b) override
    {
        if (b != favourite)
            NotifyChange(0x10);
        favourite = b;
    }
    std::vector<std::string> GetValueList() const override { return valueList; }
    void SetValueList(const std::vector<std::string>& list) override
    {
        // Compares the whole list, so a change in order alone also notifies.
        if (list != valueList)
            NotifyChange(0x10);
        valueList = list;
    }
    bool GetMainOutVolumeSelected() const override { return mainOutSelected; }
    void SetMainOutVolumeSelected(bool b) override
    {
        if (b != mainOutSelected)
            NotifyChange(0x10);
        mainOutSelected = b;
    }
    std::string GetStateString() const override { return stateString; }
    void SetStateString(const std::string& s) override
    {
        if (s != stateString)
            NotifyChange(0x10);
        stateString = s;
    }

    std::unique_ptr<google::protobuf::Any> GetProjectSpecificState() const override
    {
        // The caller owns the result, so it gets a copy and projectState stays with the model.
        // Null means that the test has set none.
        return projectState ? std::make_unique<google::protobuf::Any>(*projectState) : nullptr;
    }
    // Only counts the call. The value is dropped, and GetProjectSpecificState goes on returning
    // what the test put in projectState.
    void SetProjectSpecificState(const google::protobuf::Any&) override { ++projectStateCalls; }
    std::unique_ptr<google::protobuf::Any> GetProjectSpecificSettings() const override { return nullptr; }
    void SetProjectSpecificSettings(const google::protobuf::Any&) override {}
    // Counts the calls without looking at the record.
    void OnProcessStateApplied(const ProcessStateRecord&) override { ++appliedCalls; }
    int64_t GetSubPluginLoadOption() const override { return 0; }
    // This answer and the comparison below are fixed at false; a test that needs another answer
    // has to override them.
    bool HandlesProjectSpecificComparison() const override { return false; }
    bool CompareProjectSpecificState(const ProcessStateRecord&, const ProcessStateRecord&) const override
    {
        return false;
    }
};

}  // namespace QuorvelStateTest
