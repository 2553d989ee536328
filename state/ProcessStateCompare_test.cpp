/*
 * Runs the comparison functions against a fake model, mostly as tables of cases with the expected
 * code written as a number: 0 equal, 1 host details, 3 process details, 5 project data, 6
 * parameter, 8 and 9 sub-plug-in, 10 mapping. State builds a process state from pairs of index and
 * value; the tests then change one side, or flags of the model, and compare. Because the first
 * difference decides, a code also tells how far the comparison got.
 */
#include "state/ProcessStateCompare.h"

#include <gtest/gtest.h>

#include <limits>

#include "Quorvel.Data.LockedState.pb.h"
#include "state/testing/FakeStateModel.h"

using QuorvelStateTest::FakeStateModel;

namespace {

// Repeated indexes are kept as separate entries, which the grouping cases need. Names stay empty
// because the comparison asks the model for them, and num_params is not compared.
std::unique_ptr<ProcessStateRecord> State(std::vector<std::pair<int32_t, float>> saved)
{
    auto upState = std::make_unique<ProcessStateRecord>();
    upState->processDetails = std::make_unique<ProcessDetailsRecord>();
    upState->processDetails->num_params = 4;
    for (const auto& [i, v] : saved)
        upState->processDetails->parameters.emplace_back(i, "", v);
    return upState;
}

}  // namespace

TEST(CompareParameters, QuantisationTable)
{
    struct Case {
        int32_t iSteps;
        float a;
        float b;
        int32_t iExpected;
    };
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    // Worked rows: at five steps 0.39 and 0.21 give 1.95 and 1.05, both truncated to 1, while 0.4
    // reaches 2. At two steps 0.49 gives 0.98 and so 0, and 0.5 gives 1. At 2000 steps the first
    // row comes to 0.5 + 0.002 + 0.5, truncated to 1, and the second to 0.5 - 0.02 + 0.5,
    // truncated to 0. At 1000 steps 0.9995 truncates to 0, where rounding to the nearest interval
    // would give 1.
    const std::vector<Case> cases = {
        // continuous: clamped only, equal within 0.0001
        {1, 0.5f, 0.50009f, 0},
        {1, 0.5f, 0.5001f, 6},
        {-1, 0.5f, 0.50009f, 0},
        {-1, 0.5f, 0.5001f, 6},
        {1, -0.3f, 0.0f, 0},
        {1, 1.2f, 1.0f, 0},
        {0, -5.0f, 0.0f, 0},
        // five steps: trunc(v × 5) / 4
        {5, 0.39f, 0.21f, 0},
        {5, 0.39f, 0.4f, 6},
        {5, 1.0f, 0.99f, 0},  // 1.25 clamps to 1, 0.99 truncates to 1
        {2, 0.49f, 0.0f, 0},
        {2, 0.5f, 0.49f, 6},
        // above 1,000 steps: rounded to the nearest of steps − 1 intervals
        {2000, 0.5f / 1999.0f + 1e-6f, 1.0f / 1999.0f, 0},
        {2000, 0.5f / 1999.0f - 1e-5f, 0.0f, 0},
        {1000, 0.9995f / 1000.0f, 0.0f, 0},  // truncation still below 1,001
        // not a number differs from everything, itself included
        {1, kNaN, kNaN, 6},
        {5, kNaN, 0.5f, 6},
    };
    FakeStateModel model(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.iSteps << " steps: " << c.a << " against " << c.b);
        model.steps[0] = c.iSteps;
        EXPECT_EQ(CompareParameters({0, "", c.a}, {0, "", c.b}, model), c.iExpected);
    }
    // Equal values under different indexes: the index is checked before the values are.
    EXPECT_EQ(CompareParameters({0, "", 0.5f}, {1, "", 0.5f}, model), 6);
    // An index the model does not know has no step count (-1): continuous.
    EXPECT_EQ(CompareParameters({9, "", 0.5f}, {9, "", 0.50009f}, model), 0);
}

TEST(CompareProcessStates, ResultCodes)
{
    FakeStateModel model;
    model.subPluginSlots = 2;
    // Slot 0 holds "chunk" and slot 1 has no entry. The sub-plug-in rows depend on that, as self's
    // saved chunk is checked against the slot.
    model.slotChunks = {{0, "chunk"}};
    struct Case {
        const char* szName;
        std::function<void(ProcessStateRecord& self, ProcessStateRecord& other)> change;
        int32_t iExpected;
    };
    // Makes empty host details on the first call and returns the same ones afterwards, so a row
    // can set several fields. Calling it without setting anything is how a row gets past the check
    // that both sides have host details.
    auto Host = [](ProcessStateRecord& r) -> QsxHostDetailsRecord& {
        if (!r.processDetails->hostDetails)
            r.processDetails->hostDetails = std::make_unique<QsxHostDetailsRecord>();
        return *r.processDetails->hostDetails;
    };
    // LockedState serves as a type the descriptor pool can find; the number makes two packed
    // values equal or different.
    auto Packed = [](int32_t i) {
        Quorvel::Data::LockedState::LockedState message;
        message.add_locked_plugin_parameters(i);
        google::protobuf::Any any;
        any.PackFrom(message);
        return any;
    };
    // The lambdas that capture by reference use Host and Packed, which have to live as long as the
    // table.
    const std::vector<Case> cases = {
        {"same", [](auto&, auto&) {}, 0},
        {"process details in one only", [](auto& s, auto&) { s.processDetails.reset(); }, 3},
        {"process details in neither", [](auto& s, auto& o) { s.processDetails.reset(); o.processDetails.reset(); },
         0},
        {"bypass", [](auto& s, auto&) { s.processDetails->bypass = true; }, 3},
        {"smooth bypass", [](auto&, auto& o) { o.processDetails->smooth_bypass = true; }, 3},
        {"active program", [](auto& s, auto&) { s.processDetails->active_program = 0; }, 3},
        {"stored state", [](auto& s, auto&) { s.processDetails->stored_state = "ab"; }, 3},
        {"stored states equal up to the first zero byte",
         [](auto& s, auto& o) {
             // The length is explicit because the literal has a zero inside; the two sides differ
             // only behind it.
             s.processDetails->stored_state = std::string("ab\0x", 4);
             o.processDetails->stored_state = std::string("ab\0y", 4);
         },
         0},
        {"a parameter", [](auto& s, auto&) { s.processDetails->parameters[1].value = 0.9f; }, 6},
        {"host details in this one only", [&](auto& s, auto&) { Host(s); }, 1},
        {"host details in the other only", [&](auto&, auto& o) { Host(o); }, 1},
        {"number of sub-plug-ins",
         [&](auto& s, auto& o) {
             // The count is checked before the entries, so the code is 1 and not 8 or 9.
             Host(s).subPlugins.push_back({0, "abcd", "Default", "chunk"});
             Host(o);
         },
         1},
        {"signal chains of different length",
         [&](auto& s, auto& o) {
             Host(s).signalChain.emplace(2);
             Host(o).signalChain.emplace(1);
         },
         1},
        {"signal chain nodes of different modules",
         [&](auto& s, auto& o) {
             Host(s).signalChain.emplace(1);
             Host(o).signalChain.emplace(1);
             (*Host(o).signalChain)[0].moduleId = 4;
         },
         1},
        {"a signal chain in one only is not compared", [&](auto& s, auto& o) {
             // Three nodes against no chain at all; an empty chain on the other side would differ
             // in length.
             Host(s).signalChain.emplace(3);
             Host(o);
         },
         0},
        {"links and collections are not compared",
         [&](auto& s, auto& o) {
             Host(s).collection_id = 4;
             Host(s).externalParameters.push_back({1, 2});
             Host(o);
         },
         0},
        {"sub-plug-in slot",
         [&](auto& s, auto& o) {
             // The slot number is part of the identity, which is checked before the model is asked
             // about the chunk.
             Host(s).subPlugins.push_back({0, "abcd", "Default", "chunk"});
             Host(o).subPlugins.push_back({1, "abcd", "Default", "chunk"});
         },
         8},
        {"sub-plug-in identifier",
         [&](auto& s, auto& o) {
             Host(s).subPlugins.push_back({0, "abcd", "Default", "chunk"});
             Host(o).subPlugins.push_back({0, "abce", "Default", "chunk"});
         },
         8},
        {"page table names differ in case",
         [&](auto& s, auto& o) {
             Host(s).subPlugins.push_back({0, "abcd", "Default", "chunk"});
             Host(o).subPlugins.push_back({0, "abcd", "default", "chunk"});
         },
         8},
        {"standard and Default are one page table; the slot's state matches",
         [&](auto& s, auto& o) {
             // The chunk "other" on the second side goes unnoticed, because it is self's chunk
             // that is held against slot 0.
             Host(s).subPlugins.push_back({0, "abcd", "<standard>", "chunk"});
             Host(o).subPlugins.push_back({0, "abcd", "Default", "other"});
         },
         0},
        {"the saved chunk against the slot's state",
         [&](auto& s, auto& o) {
             // The reverse of the row before: the second side's chunk fits the slot, yet self's
             // decides.
             Host(s).subPlugins.push_back({0, "abcd", "Default", "changed"});
             Host(o).subPlugins.push_back({0, "abcd", "Default", "chunk"});
         },
         9},
        {"a slot that holds nothing",
         [&](auto& s, auto& o) {
             // Both saved chunks are empty and equal, but slot 1 has nothing to match them, so the
             // result is still a difference.
             Host(s).subPlugins.push_back({1, "abcd", "Default", ""});
             Host(o).subPlugins.push_back({1, "abcd", "Default", ""});
         },
         9},
        {"mapping in one only", [](auto& s, auto&) { s.processDetails->parameterMapping.emplace(); }, 10},
        {"mappings differ",
         [](auto& s, auto& o) {
             s.processDetails->parameterMapping.emplace(1);
             o.processDetails->parameterMapping.emplace(2);
         },
         10},
        {"equal mappings",
         [](auto& s, auto& o) {
             s.processDetails->parameterMapping.emplace(1);
             o.processDetails->parameterMapping.emplace(1);
         },
         0},
        {"project data of the same known type and value",
         [&](auto& s, auto& o) {
             s.projectSpecific = std::make_unique<google::protobuf::Any>(Packed(3));
             o.projectSpecific = std::make_unique<google::protobuf::Any>(Packed(3));
         },
         0},
        {"project data that differs", [&](auto& s, auto& o) {
             s.projectSpecific = std::make_unique<google::protobuf::Any>(Packed(3));
             o.projectSpecific = std::make_unique<google::protobuf::Any>(Packed(4));
         },
         5},
        {"project data in one only, against the type's empty message",
         [&](auto& s, auto&) { s.projectSpecific = std::make_unique<google::protobuf::Any>(Packed(3)); }, 5},
        {"project data of an unknown type, same bytes",
         [&](auto& s, auto& o) {
             // Equal bytes do not help: with no descriptor for the type name there is nothing to
             // parse them with.
             google::protobuf::Any unknown;
             unknown.set_type_url("type.googleapis.com/No.Such.Type");
             unknown.set_value("\x08\x01");
             s.projectSpecific = std::make_unique<google::protobuf::Any>(unknown);
             o.projectSpecific = std::make_unique<google::protobuf::Any>(unknown);
         },
         5},
        {"project data that does not unpack",
         [&](auto& s, auto& o) {
             // The type name stays a known one, so the lookup succeeds and the failure comes from
             // UnpackTo.
             auto any = Packed(3);
             any.set_value("\xff");
             s.projectSpecific = std::make_unique<google::protobuf::Any>(any);
             o.projectSpecific = std::make_unique<google::protobuf::Any>(Packed(3));
         },
         5},
        {"project data first, before a parameter difference",
         [&](auto& s, auto& o) {
             // There are two differences: project data in self only, and 0.5 against 0 in
             // parameter 0. Code 5 instead of 6 shows which is checked first.
             s.projectSpecific = std::make_unique<google::protobuf::Any>(Packed(3));
             o.processDetails->parameters[0].value = 0.0f;
         },
         5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        // Both sides are built afresh for each row and start equal, so a difference can only come
        // from the row's own change.
        auto upSelf = State({{0, 0.5f}, {1, 0.5f}, {2, 0.5f}, {3, 0.5f}});
        auto upOther = State({{0, 0.5f}, {1, 0.5f}, {2, 0.5f}, {3, 0.5f}});
        c.change(*upSelf, *upOther);
        EXPECT_EQ(CompareProcessStates(*upSelf, *upOther, model, false), c.iExpected);
    }
}

// Called directly with two records without project data, the comparison
// has no type to look up: they are equal.
TEST(CompareProjectSpecific, TwoRecordsWithoutProjectDataAreEqual)
{
    FakeStateModel model;
    const ProcessStateRecord self;
    const ProcessStateRecord other;
    // CompareProcessStates does not make this call when neither side has project data, so it takes
    // a direct call to get here.
    EXPECT_EQ(CompareProjectSpecific(self, other, model), kStatesEqual);
}

TEST(CompareProcessDetails, GroupsByIndex)
{
    FakeStateModel model;
    // Index 1 has a default of 0.25 and a current value of 0.75, so the results show which of the
    // two served as reference.
    model.defaults = {0.5f, 0.25f, 0.5f, 0.5f};
    model.values = {0.5f, 0.75f, 0.5f, 0.5f};
    struct Case {
        const char* szName;
        std::vector<std::pair<int32_t, float>> self;
        std::vector<std::pair<int32_t, float>> other;
        bool bLenient;
        int32_t iExpected;
    };
    // With one entry for index 1, 0.25 equals the default and 0.3 is 0.05 away, far over the
    // tolerance of 0.0001. Three entries for one index are left uncompared although they all
    // differ. At index 9 the values are clamped first, so -1 counts as 0 while 0.5 stays.
    const std::vector<Case> cases = {
        {"in the snapshot only, at its default", {}, {{1, 0.25f}}, false, 0},
        {"in the snapshot only, away from its default", {}, {{1, 0.3f}}, false, 6},
        {"in the stored state only, away from its default", {{0, 0.9f}}, {}, false, 6},
        {"an index three times is not compared", {{1, 0.1f}, {1, 0.2f}}, {{1, 0.9f}}, false, 0},
        {"an index the model does not know, at -1", {{9, -1.0f}}, {}, false, 0},
        {"an index the model does not know", {{9, 0.5f}}, {}, false, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        auto upSelf = State(c.self);
        auto upOther = State(c.other);
        EXPECT_EQ(CompareProcessDetails(*upSelf->processDetails, *upOther->processDetails, model, c.bLenient),
                  c.iExpected);
    }

    // Lenient: a parameter outside the state is measured against the model's value.
    model.inState[1] = false;
    auto upSelf = State({});
    // Lenient takes the current value 0.75 as reference and finds no difference; strict takes the
    // default 0.25.
    EXPECT_EQ(CompareProcessDetails(*upSelf->processDetails, *State({{1, 0.75f}})->processDetails, model, true), 0);
    EXPECT_EQ(CompareProcessDetails(*upSelf->processDetails, *State({{1, 0.75f}})->processDetails, model, false), 6);
}

TEST(CompareProcessDetails, TheInternalChangeCounterNeverDiffers)
{
    FakeStateModel model;
    model.names[2] = "Internal Change Counter";
    // 0 against 1 is the widest gap two values can have after clamping, so it is the name that
    // makes them equal. The temporary states last until the call has returned, which is why their
    // details can be passed by reference.
    EXPECT_EQ(CompareProcessDetails(*State({{2, 0.0f}})->processDetails, *State({{2, 1.0f}})->processDetails, model,
                                    false),
              0);
    // One letter short of the counter's name, index 2 is an ordinary parameter again.
    model.names[2] = "Internal Change Counte";
    EXPECT_EQ(CompareProcessDetails(*State({{2, 0.0f}})->processDetails, *State({{2, 1.0f}})->processDetails, model,
                                    false),
              6);
}

TEST(CompareProcessDetails, LockedParametersAreLeftOutWhenTheFilterIsOn)
{
    FakeStateModel model;
    model.lockedParameters = {1};
    const auto upSelf = State({{1, 0.0f}});
    const auto upOther = State({{1, 1.0f}});
    struct Case {
        bool bSuspended;
        bool bDisregard;
        int32_t iExpected;
    };
    // Only suspended locks that are not disregarded let locked index 1 be compared; in the other
    // three rows the filter removes it from both sides and no group is left.
    for (const Case c : std::vector<Case>{{true, false, 6}, {true, true, 0}, {false, false, 0}, {false, true, 0}}) {
        SCOPED_TRACE(::testing::Message() << "suspended " << c.bSuspended << ", disregard " << c.bDisregard);
        model.locksSuspended = c.bSuspended;
        model.disregardLocks = c.bDisregard;
        EXPECT_EQ(CompareProcessDetails(*upSelf->processDetails, *upOther->processDetails, model, false),
                  c.iExpected);
    }
}

TEST(CompareProcessDetails, LenientInsideTheMakersHostSkipsValuesBypassAndProgram)
{
    FakeStateModel model;
    auto upSelf = State({{0, 0.0f}});
    auto upOther = State({{0, 1.0f}});
    // Bypass and program differ as well as parameter 0. They are checked before the parameters, so
    // the rows that do check values give 3 and not 6.
    upSelf->processDetails->bypass = true;
    upSelf->processDetails->active_program = 3;
    struct Case {
        int32_t iHostMode;
        bool bLenient;
        bool bStreaming;
        int32_t iExpected;
    };
    // Three conditions must hold together to skip the values: host mode 5, lenient, and no
    // streaming display. The first row meets them all and each later row breaks one.
    for (const Case c : std::vector<Case>{
             {5, true, false, 0}, {5, false, false, 3}, {2, true, false, 3}, {5, true, true, 3}}) {
        SCOPED_TRACE(::testing::Message() << "host mode " << c.iHostMode << ", lenient " << c.bLenient
                                          << ", streaming " << c.bStreaming);
        model.hostMode = c.iHostMode;
        model.streamingDisplay = c.bStreaming;
        EXPECT_EQ(CompareProcessStates(*upSelf, *upOther, model, c.bLenient), c.iExpected);
    }
    // What follows the values is still compared.
    model.hostMode = 5;
    upSelf->processDetails->stored_state = "x";
    EXPECT_EQ(CompareProcessStates(*upSelf, *upOther, model, true), 3);
}

TEST(CompareProcessStates, ExtendedFeaturesOnlyWithTheMultiModuleFlag)
{
    FakeStateModel model;
    model.extResetValues[12] = 0.5f;
    auto upSelf = State({});
    auto upOther = State({});
    upSelf->extendedFeatures = Quorvel::ExtendedFeaturesList{{12, "", 0.9f}};
    // 0.9 in self against a reset value of 0.5 is a difference, but it goes unseen without the
    // flag.
    EXPECT_EQ(CompareProcessStates(*upSelf, *upOther, model, false), 0);

    model.multiModule = true;
    EXPECT_EQ(CompareProcessStates(*upSelf, *upOther, model, false), 6);
    (*upSelf->extendedFeatures)[0].value = 0.5f;  // at its reset value
    EXPECT_EQ(CompareProcessStates(*upSelf, *upOther, model, false), 0);
    upOther->extendedFeatures = Quorvel::ExtendedFeaturesList{{12, "", 0.9f}};
    // Now both sides have index 12, so 0.5 is compared with 0.9 and the reset value no longer
    // matters.
    EXPECT_EQ(CompareProcessStates(*upSelf, *upOther, model, false), 6);
    model.lockedExt = {12};
    // With the locks no longer suspended, locked index 12 is dropped from both lists and nothing
    // is left to compare.
    model.locksSuspended = false;
    EXPECT_EQ(CompareProcessStates(*upSelf, *upOther, model, false), 0);
}

TEST(SamePageTable, Cases)
{
    // Both orders are tried, as the function spells out each direction by itself.
    EXPECT_TRUE(SamePageTable("<standard>", "Default"));
    EXPECT_TRUE(SamePageTable("Default", "<standard>"));
    EXPECT_TRUE(SamePageTable("x", "x"));
    EXPECT_TRUE(SamePageTable("", ""));
    EXPECT_FALSE(SamePageTable("Default", "default"));
    EXPECT_FALSE(SamePageTable("<standard>", "<Standard>"));
}
