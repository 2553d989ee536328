/*
 * Checks the conversions between protobuf messages and the plain records for plug-in settings,
 * locked parameters and macros. Most cases parse a message from text, turn it into a record, look
 * at chosen fields there, and write it back to compare whole messages or exact bytes. The byte
 * checks pin down wire order, packing and which empty sub-messages are present. The last test
 * needs no messages: it builds macro lists by hand and runs the equality functions on them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "state/records/ParameterMappingRecord.h"
#include "state/records/PluginSettingsRecord.h"
#include "state/records/StateTestSupport.h"

using namespace QuorvelStateTest;
using namespace Quorvel;
namespace PS = Quorvel::Data::PluginSettings;
namespace PM = Quorvel::Data::ParameterMapping;

TEST(PluginSettingsRecord, RoundTripKeepsEveryFieldAndTheLayoutOrder)
{
    // The layouts use the name b twice and are not in alphabetical order, so a record that kept
    // them in a map would fail here: b, a, b must come back as three entries with the value 3 in
    // the last. The negative window size shows that the conversion does not clamp.
    const auto message = FromText<PS::PluginSettings>(R"(
        project_specific { type_url: "type.googleapis.com/x.Y" value: "\x08\x01" }
        window_size_x: 640 window_size_y: -3
        show_south_panel: true show_east_panel: true
        extended_features_meter_layout { name: "b" value: 2 }
        extended_features_meter_layout { name: "a" value: 1 }
        extended_features_meter_layout { name: "b" value: 3 }
        sweetspot_meter_calibrate_input_unclicked: true)");
    const auto upRecord = PluginSettingsFromMessage(message);
    ASSERT_TRUE(upRecord->projectSpecific);
    // An ASSERT, because the lines below read index 2 and must not run on a shorter list.
    ASSERT_EQ(upRecord->meterLayouts.size(), 3u);
    EXPECT_EQ(upRecord->meterLayouts[2].name, "b");
    EXPECT_EQ(upRecord->meterLayouts[2].value, 3);
    EXPECT_TRUE(SameMessage(message, PluginSettingsToMessage(*upRecord)));
}

TEST(PluginSettingsRecord, AbsentFieldsReadAsDefaultsAndNoLayoutsWriteNoField8)
{
    const auto upRecord = PluginSettingsFromMessage(PS::PluginSettings());
    EXPECT_FALSE(upRecord->projectSpecific);
    EXPECT_FALSE(upRecord->sweetspotCalibrateUnclicked);  // a new model starts with true
    EXPECT_TRUE(upRecord->meterLayouts.empty());
    // No bytes at all: default values, the absent project data and the empty layout list each
    // write nothing.
    EXPECT_EQ(WireHex(PluginSettingsToMessage(*upRecord)), "");
}

TEST(LockedStateRecord, DuplicatesCollapseAndTheWireOrderIsAscending)
{
    const auto message = FromText<Quorvel::Data::LockedState::LockedState>(
        "locked_plugin_parameters: [5, 2, 5] locked_extended_features_parameters: [19, -1]");
    const auto upRecord = LockedStateFromMessage(message);
    // The repeated 5 collapses because the record keeps a set, which also sorts: 5, 2, 5 becomes
    // 2, 5.
    EXPECT_EQ(upRecord->lockedParameters, (std::set<int32_t>{2, 5}));
    EXPECT_EQ(upRecord->lockedExtendedFeaturesParameters, (std::set<int32_t>{-1, 19}));
    // 0A opens field 1 with two packed bytes, 02 and 05. 12 opens field 2 with 0B, eleven bytes:
    // -1 is sign-extended to 64 bits and takes ten bytes as a varint, and 13 is hexadecimal for
    // 19.
    EXPECT_EQ(WireHex(LockedStateToMessage(*upRecord)),
              "0A 02 02 05 12 0B FF FF FF FF FF FF FF FF FF 01 13");
    EXPECT_TRUE(LockedStateFromMessage(Quorvel::Data::LockedState::LockedState())->lockedParameters.empty());
}

TEST(MacroRecord, SubMessagesAreAlwaysWrittenEvenWhenEmpty)
{
    MacroList list(1);
    // One default macro takes six bytes. 1A 00 is the empty processing info; 22 02 is the
    // metadata, whose two bytes 2A 00 are the empty colour. The zero id and order take no bytes.
    EXPECT_EQ(WireHex(MacrosToMessage(list)), "0A 06 1A 00 22 02 2A 00");
}

TEST(MacroRecord, MissingMetadataReadsAsDefaultsAndWritesBackWithAnEmptyColour)
{
    MacroList list;
    MacrosFromMessage(list, FromText<PM::ParameterMappingInfo>("macro_parameters { macro_id: 4 }"));
    ASSERT_EQ(list.size(), 1u);
    const auto& metadata = list[0].metadata;
    EXPECT_EQ(metadata.name, "");
    EXPECT_EQ(metadata.description, "");
    EXPECT_EQ(metadata.colourA, 0.0f);
    EXPECT_EQ(metadata.controlType, 0);
    EXPECT_EQ(metadata.visualisation, 0);
    EXPECT_TRUE(list[0].followerMappings.empty());
    // The message read had no metadata, yet writing creates it together with its colour, so such a
    // message does not come back identical. The colour is present but takes zero bytes.
    const auto written = MacrosToMessage(list);
    ASSERT_TRUE(written.macro_parameters(0).has_metadata());
    EXPECT_TRUE(written.macro_parameters(0).metadata().has_control_color());
    EXPECT_EQ(written.macro_parameters(0).metadata().control_color().ByteSizeLong(), 0u);
}

TEST(MacroRecord, RoundTripKeepsEverythingIncludingUnnamedEnumValues)
{
    // Mapping mode 7, control type 9 and visualisation 42 are given as numbers and kept as
    // integers in the record, so no enum name is needed for them to survive. The second macro
    // spells out its empty sub-messages because writing always creates them, and the comparison at
    // the end would otherwise report a difference.
    const auto message = FromText<PM::ParameterMappingInfo>(R"(
        macro_parameters {
          macro_id: 1 macro_order: 2
          processing_info {
            follower_mappings { module_id: 3 follower_param: 4 mapping_mode: 7 is_unlinked: true
                                mapping_points { macro_parameter_value: 0.25 mapped_value: 0.5 }
                                mapping_points { macro_parameter_value: 1 mapped_value: 0 } }
            follower_mappings { module_id: 5 }
          }
          metadata { name: "Tone" description: "d" control_is_bipolar: true control_type: 9
                     control_color { r: 0.1 g: 0.2 b: 0.3 a: 1 } visualization: 42 }
        }
        macro_parameters { macro_id: 2 processing_info {} metadata { control_color {} } })");
    // The list starts with one macro, so a size of 2 after reading shows that the old content is
    // replaced and not added to.
    MacroList list{MacroRecord()};
    MacrosFromMessage(list, message);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].followerMappings[0].mode, 7);
    EXPECT_EQ(list[0].metadata.controlType, 9);
    EXPECT_EQ(list[0].metadata.visualisation, 42);
    EXPECT_TRUE(SameMessage(message, MacrosToMessage(list)));
}

TEST(MacroRecord, EqualityCases)
{
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    // Builds a macro with one mapping of one point. The cases vary only the id and the first
    // number of that point.
    auto Macro = [](int32_t id, float point) {
        MacroRecord macro;
        macro.macroId = id;
        MacroFollowerMappingRecord mapping;
        mapping.points.push_back({point, 0.5f});
        macro.followerMappings.push_back(mapping);
        return macro;
    };
    struct Case {
        const char* szName;
        MacroList a;
        MacroList b;
        bool bEqual;
    };
    // The zero and NaN cases require floating-point comparison and not a comparison of bytes: 0.0
    // and -0.0 differ in their bits but are equal, while a NaN differs from itself even with the
    // same bits.
    const std::vector<Case> cases = {
        {"two empty lists", {}, {}, true},
        {"identical", {Macro(1, 0.25f)}, {Macro(1, 0.25f)}, true},
        {"0.0 against -0.0", {Macro(1, 0.0f)}, {Macro(1, -0.0f)}, true},
        {"NaN equals nothing, not even itself", {Macro(1, kNaN)}, {Macro(1, kNaN)}, false},
        {"order of macros", {Macro(1, 0.f), Macro(2, 0.f)}, {Macro(2, 0.f), Macro(1, 0.f)}, false},
        {"length", {Macro(1, 0.f)}, {}, false},
        {"point value", {Macro(1, 0.25f)}, {Macro(1, 0.5f)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        EXPECT_EQ(MacrosEqual(c.a, c.b), c.bEqual);
    }

    // From here on, b is rebuilt equal to a before each change, so exactly one field differs and a
    // comparison that left that field out would fail the check.
    MacroList a{Macro(1, 0.f)};
    MacroList b{Macro(1, 0.f)};
    b[0].metadata.name = "x";
    EXPECT_FALSE(MacrosEqual(a, b));
    b = {Macro(1, 0.f)};
    b[0].metadata.colourB = 0.5f;
    EXPECT_FALSE(MacrosEqual(a, b));
    b = {Macro(1, 0.f)};
    b[0].followerMappings[0].unlinked = true;
    EXPECT_FALSE(MacrosEqual(a, b));
    b = {Macro(1, 0.f)};
    // Now b has two points against one in a, with the first point equal, so the lengths have to be
    // compared as well.
    b[0].followerMappings[0].points.push_back({});
    EXPECT_FALSE(FollowerMappingsEqual(a[0].followerMappings, b[0].followerMappings));
}
