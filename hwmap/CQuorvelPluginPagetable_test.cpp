// Page tables and mapped controls from their QCMap messages, the map-file
// filters, the thumbnail cache and the text maps' module-type names.
#include "hwmap/CQuorvelPluginPagetable.h"

#include <gtest/gtest.h>

#include "Quorvel.File.QCMap.pb.h"
#include "hwmap/ForeignPlatformNames.h"
#include "hwmap/testing/QsxFolderFixture.h"

namespace QCMap = Quorvel::File::QCMap;
using QuorvelTest::AddMap;
using QuorvelTest::QsxFolder;

namespace {

// Takes plain numbers and casts them to the enum types, so that a test can pass values beyond the
// accepted ranges.
QCMap::PluginPagetable MapWithTypes(int mapType, int collection, int visualization)
{
    QCMap::PluginPagetable m;
    m.set_plugin_name("Name");
    m.set_map_type(static_cast<Quorvel::Data::Qsx::Type>(mapType));
    m.set_collection_id(static_cast<Quorvel::Data::Qsx::Collection>(collection));
    m.set_visualization_type(static_cast<Quorvel::Data::Qsx::Visualization>(visualization));
    return m;
}

// Tests the edges of the three ranges: map type 0 to 13, collection 1 to 14, visualization 0 or 1.
TEST(Pagetable, EnumFieldsOutsideTheirRangesTakeTheStatedValues)
{
    struct Case {
        int mapType, collection, visualization;
        int wantMapType, wantCollection, wantVisualization;
    };
    // The first two rows sit just outside the ranges, apart from collection 0, which is also the
    // fallback. The third and fourth hold the lowest and highest accepted values. The last mixes a
    // bad visualization with good neighbours, showing that each field is judged by itself.
    const Case cases[] = {
        {14, 0, 2, -1, 0, -1},  {-5, 15, -1, -1, 0, -1}, {0, 1, 0, 0, 1, 0},
        {13, 14, 1, 13, 14, 1}, {6, 7, 3, 6, 7, -1},
    };
    for (const Case& c : cases) {
        const CQuorvelPluginPagetable table(MapWithTypes(c.mapType, c.collection, c.visualization), "src", 1);
        EXPECT_EQ(table.map_type, c.wantMapType) << c.mapType;
        EXPECT_EQ(table.collection_id, c.wantCollection) << c.collection;
        EXPECT_EQ(table.visualization_type, c.wantVisualization) << c.visualization;
    }
}

// A bad category must become 0 without being removed, so the result has as many entries as the
// message.
TEST(Pagetable, CategoriesOutsideOneToFifteenAreZeroInPlace)
{
    QCMap::PluginPagetable m;
    // 16 and 0 lie just outside the range, 15 and 1 on its edges.
    for (int category : {3, 16, 15, 0, 1})
        m.add_categories(static_cast<Quorvel::Data::Qsx::Category>(category));
    const CQuorvelPluginPagetable table(m, "src", 1);
    EXPECT_EQ(table.categories, (std::vector<std::int32_t>{3, 0, 15, 0, 1}));
}

// Covers the four combinations of given and empty names.
TEST(Pagetable, DisplayNamesFallBackToThePluginName)
{
    struct Case {
        const char* display;
        const char* shortName;
        const char* wantDisplay;
        const char* wantShort;
    };
    // The second row shows the chain: an empty short name takes the resolved display name "Shown",
    // not the plug-in name. The third shows that a given short name has no effect on the display
    // name.
    const Case cases[] = {
        {"", "", "Plug", "Plug"},
        {"Shown", "", "Shown", "Shown"},
        {"", "S", "Plug", "S"},
        {"Shown", "S", "Shown", "S"},
    };
    for (const Case& c : cases) {
        QCMap::PluginPagetable m;
        m.set_plugin_name("Plug");
        m.set_display_name(c.display);
        m.set_display_name_short(c.shortName);
        const CQuorvelPluginPagetable table(m, "src", 1);
        EXPECT_EQ(table.display_name, c.wantDisplay);
        EXPECT_EQ(table.display_name_short, c.wantShort);
    }
}

// Builds one table from an empty message and one with the values set, so that defaults and
// replacements are both seen.
TEST(Pagetable, WrappedValuesReplaceDefaultsOnlyWhenPresentAndFlagsCopy)
{
    QCMap::PluginPagetable m;
    // Nothing is set yet, so these are the record's own defaults; had the wrappers been copied
    // without a presence test, the gains would read 0 instead of 1.
    const CQuorvelPluginPagetable plain(m, "a.json", 1);
    EXPECT_EQ(plain.source_map_file, "a.json");
    EXPECT_FLOAT_EQ(plain.simulation_min_vol_db, -72.0f);
    EXPECT_FLOAT_EQ(plain.linear_gain_input, 1.0f);
    EXPECT_FLOAT_EQ(plain.linear_gain_output, 1.0f);
    EXPECT_TRUE(plain.module_tag_in_preset_collection);
    EXPECT_FALSE(plain.streaming_gui);

    m.mutable_auto_makeup()->set_value(0.5f);
    m.mutable_external_threshold()->set_value(-3.0f);
    m.mutable_simulation_min_vol_db()->set_value(0.0f);  // present, even though zero
    m.mutable_simulation_max_vol_db()->set_value(6.0f);
    m.mutable_ostrel_latency_in_seconds()->set_value(0.25f);
    m.mutable_linear_gain_input()->set_value(2.0f);
    m.mutable_linear_gain_output()->set_value(0.5f);
    // The record holds the inverse, so true here must come out as false below.
    m.set_skip_module_tag_in_preset_collection(true);
    m.set_override_param_map_type_master(true);
    m.set_estimate_gr_meter(true);
    // The record keeps no gui type, only whether its number is 1.
    m.set_gui_type(Quorvel::Data::Qsx::STREAMING_VARIANT_1);
    const CQuorvelPluginPagetable full(m, "a.json", 1);
    EXPECT_FLOAT_EQ(full.auto_makeup, 0.5f);
    EXPECT_FLOAT_EQ(full.external_threshold, -3.0f);
    EXPECT_FLOAT_EQ(full.simulation_min_vol_db, 0.0f);
    EXPECT_FLOAT_EQ(full.simulation_max_vol_db, 6.0f);
    EXPECT_FLOAT_EQ(full.ostrel_latency_in_seconds, 0.25f);
    EXPECT_FLOAT_EQ(full.linear_gain_input, 2.0f);
    EXPECT_FLOAT_EQ(full.linear_gain_output, 0.5f);
    EXPECT_FALSE(full.module_tag_in_preset_collection);
    EXPECT_TRUE(full.override_param_map_type_master);
    EXPECT_TRUE(full.estimate_gr_meter);
    EXPECT_TRUE(full.streaming_gui);
}

// Every flag, text and wrapped value the conversion copies, one at a time:
// the record's field of the same name takes it and every other listed field
// keeps what the empty message gives.
template <class Record>
struct CopiedFields
{
    // Each row pairs a message field's name with a pointer to the record member that should
    // receive it. The name is looked up through reflection, so it has to match the message's
    // spelling exactly.
    std::vector<std::pair<const char*, bool Record::*>> flags;
    std::vector<std::pair<const char*, std::string Record::*>> texts;
    std::vector<std::pair<const char*, float Record::*>> floats;      // FloatValue in the message
    std::vector<std::pair<const char*, std::int32_t Record::*>> ints;  // Int32Value in the message
};

// Builds one record per listed field from a message in which just that field is set, then compares
// the whole list with a record from an empty message. A value copied into the wrong member fails
// twice: its own member lacks it and another listed one changed. Message has to be named by the
// caller because no parameter reveals it.
template <class Record, class Message, class Build>
void ExpectEachFieldCopiedAlone(const CopiedFields<Record>& fields, Build build)
{
    // The baseline is the conversion of an empty message, not a default record, because the
    // conversion can fill fields by itself: a map entry's id becomes the index passed in.
    const Record empty = build(Message());
    auto expectOthersAsEmpty = [&](const Record& record, const char* set) {
        // Generic because the four lists hold member pointers of different types.
        auto same = [&](const auto& list) {
            for (const auto& [name, member] : list) {
                // Compared as text; two char pointers would compare addresses.
                if (std::string(name) != set) {
                    EXPECT_EQ(record.*member, empty.*member) << name << " after " << set;
                }
            }
        };
        // All four lists are checked whichever one the set field came from, so a flag that
        // disturbs a number is noticed as well.
        same(fields.flags);
        same(fields.texts);
        same(fields.floats);
        same(fields.ints);
    };
    // EXPECT is used because the lambda returns a value, and gtest's ASSERT macros only work in
    // functions returning void.
    auto fieldOf = [](Message& message, const char* name) {
        const google::protobuf::FieldDescriptor* pField = message.GetDescriptor()->FindFieldByName(name);
        EXPECT_NE(pField, nullptr) << name;
        return pField;
    };
    // MutableMessage creates the wrapper inside the message, and that is what makes has_...()
    // true. The number itself sits in the wrapper's own field called "value".
    auto wrapped = [&](Message& message, const char* name) {
        google::protobuf::Message* pWrapper = message.GetReflection()->MutableMessage(&message, fieldOf(message, name));
        return std::make_pair(pWrapper, pWrapper->GetDescriptor()->FindFieldByName("value"));
    };
    // Sets one field (the k-th of its list) and expects it alone changed.
    auto each = [&](const auto& list, auto set) {
        // Counts the position in the list so that every number set is different; two members
        // swapped by mistake could not both pass.
        int k = 0;
        for (const auto& [name, member] : list) {
            // A fresh message each round keeps earlier settings from leaking into this one.
            Message message;
            // The setter gets the baseline value and returns what the record should now hold.
            const auto value = set(message, name, empty.*member, k++);
            const Record record = build(message);
            EXPECT_EQ(record.*member, value) << name;
            expectOthersAsEmpty(record, name);
        }
    };
    // Flips whatever the baseline holds, so the check would also work for a flag that is true by
    // default.
    each(fields.flags, [&](Message& message, const char* name, bool fDefault, int) {
        message.GetReflection()->SetBool(&message, fieldOf(message, name), !fDefault);
        return !fDefault;
    });
    // The text contains the field's name, which makes each one different and the failure message
    // readable.
    each(fields.texts, [&](Message& message, const char* name, const std::string&, int) {
        message.GetReflection()->SetString(&message, fieldOf(message, name), std::string("text of ") + name);
        return std::string("text of ") + name;
    });
    // Gives 100.5, 101.5, 102.5 and so on. These are exact in a float, so the plain equality check
    // above is sound, and none of them equals a default.
    each(fields.floats, [&](Message& message, const char* name, float, int k) {
        auto [pWrapper, pValue] = wrapped(message, name);
        pWrapper->GetReflection()->SetFloat(pWrapper, pValue, 100.5f + static_cast<float>(k));
        return 100.5f + static_cast<float>(k);
    });
    // Gives 200, 201 and so on, clear of the defaults and of the index 5 passed for map entries.
    each(fields.ints, [&](Message& message, const char* name, std::int32_t, int k) {
        auto [pWrapper, pValue] = wrapped(message, name);
        pWrapper->GetReflection()->SetInt32(pWrapper, pValue, 200 + k);
        return 200 + k;
    });
}

// Runs the one-at-a-time check on the page table. Fields that are derived instead of copied, such
// as the inverted module tag and streaming_gui, are checked in the test above.
TEST(Pagetable, EveryCopiedFlagTextAndWrappedValueLandsInItsOwnField)
{
    using T = CQuorvelPluginPagetable;
    // A field added to the conversion is covered only once it has a row here.
    CopiedFields<T> fields;
    fields.flags = {{"do_fake_gr_meter", &T::do_fake_gr_meter},
                    {"use_ostrel_input_normalling", &T::use_ostrel_input_normalling},
                    {"use_ostrel_output_normalling", &T::use_ostrel_output_normalling},
                    {"override_param_map_type_master", &T::override_param_map_type_master},
                    {"estimate_display_curves", &T::estimate_display_curves},
                    {"estimate_gr_meter", &T::estimate_gr_meter}};
    // The plug-in name also stands in for the display names (tested above).
    fields.texts = {{"map_name", &T::map_name},
                    {"plugin_id", &T::plugin_id},
                    {"plugin_description", &T::plugin_description},
                    {"plugin_description_short", &T::plugin_description_short}};
    // The baseline includes defaults other than zero, such as -72 and 1, so a value wrongly reset
    // to 0 shows up as well.
    fields.floats = {{"auto_makeup", &T::auto_makeup},
                     {"external_threshold", &T::external_threshold},
                     {"simulation_min_vol_db", &T::simulation_min_vol_db},
                     {"simulation_max_vol_db", &T::simulation_max_vol_db},
                     {"ostrel_latency_in_seconds", &T::ostrel_latency_in_seconds},
                     {"linear_gain_input", &T::linear_gain_input},
                     {"linear_gain_output", &T::linear_gain_output}};
    ExpectEachFieldCopiedAlone<T, QCMap::PluginPagetable>(
        fields, [](const QCMap::PluginPagetable& m) { return T(m, "src", 1); });
}

// The same check for a single map entry, built as a parameter.
TEST(MapValue, EveryCopiedFlagTextAndWrappedValueLandsInItsOwnField)
{
    using V = CQuorvelParamMapValue;
    CopiedFields<V> fields;
    fields.flags = {{"squared", &V::squared},
                    {"multi_control", &V::multi_control},
                    {"is_subsystem_index", &V::is_subsystem_index},
                    {"is_custom_value", &V::is_custom_value},
                    {"is_custom_param", &V::is_custom_param},
                    {"is_custom_min", &V::is_custom_min},
                    {"is_custom_max", &V::is_custom_max},
                    {"hidden_from_host", &V::hidden_from_host},
                    {"is_midi_channel", &V::is_midi_channel},
                    {"is_midi_cv_gate", &V::is_midi_cv_gate},
                    {"is_midi_cv_note", &V::is_midi_cv_note},
                    {"follow_self", &V::follow_self},
                    {"is_virtual", &V::is_virtual}};
    // maps_to belongs here only because the entry is built with meter false; for a meter the text
    // would land in meter_maps_to.
    fields.texts = {{"name", &V::name},
                    {"maps_to", &V::maps_to},
                    {"display_name", &V::display_name},
                    {"display_unit", &V::display_unit},
                    {"multi_control_id", &V::multi_control_id}};
    fields.floats = {{"value", &V::value},
                     {"min_value", &V::min_value},
                     {"max_value", &V::max_value},
                     {"bypass_value", &V::bypass_value},
                     {"lead_param_value", &V::lead_param_value},
                     {"set_value_for_display", &V::set_value_for_display}};
    // The id baseline is 5, the index given below, and a set id has to replace it with 200.
    fields.ints = {{"id", &V::id},
                   {"gui_quantization", &V::gui_quantization},
                   {"custom_group", &V::custom_group},
                   {"virtual_input", &V::virtual_input},
                   {"midi_cc", &V::midi_cc},
                   {"display_values_resolution", &V::display_values_resolution}};
    ExpectEachFieldCopiedAlone<V, QCMap::ParamMapValue>(
        fields, [](const QCMap::ParamMapValue& m) { return V(m, 5, false); });
}

// Pins the byte order of the packed colours and the masking of oversized components.
TEST(Pagetable, ColoursPackAlphaBlueGreenRed)
{
    QCMap::PluginPagetable m;
    auto addColour = [&](int r, int g, int b, int a) {
        auto* c = m.add_custom_colors();
        c->set_r(r);
        c->set_g(g);
        c->set_b(b);
        c->set_a(a);
    };
    // Four different components give every byte its own value, so any swapped pair would show.
    addColour(1, 2, 3, 4);
    // Full alpha sets the top bit, so the expected 0xFF8000FF also covers values beyond the signed
    // 32-bit range.
    addColour(255, 0, 128, 255);
    addColour(256 + 7, 0, 0, 0);  // only the low byte of a component counts
    const CQuorvelPluginPagetable table(m, "src", 1);
    EXPECT_EQ(table.custom_colors, (std::vector<std::uint32_t>{0x04030201u, 0xFF8000FFu, 0x00000007u}));
}

// Goes through the page table instead of building entries directly, because the fallback ids come
// from its loops.
TEST(MapValue, ListEntriesTakeTheirIdsRangesAndDefaults)
{
    QCMap::PluginPagetable m;
    for (int i = 0; i < 4; ++i)
        m.add_parameters()->set_maps_to("p" + std::to_string(i));
    // Entry 1 gets its own id. Entry 3 must still be 3, not 8: the fallback is the position, not a
    // count going on from the last id.
    m.mutable_parameters(1)->mutable_id()->set_value(7);
    // One past the top of each range, 10 and 4, so both must come out as 0.
    m.mutable_parameters(2)->set_knob_mode(static_cast<QCMap::KnobMode>(11));
    m.mutable_parameters(2)->set_lead_outcome(static_cast<QCMap::LeadOutcome>(5));
    // These two are the highest accepted values and must survive as 10 and 4.
    m.mutable_parameters(3)->set_knob_mode(QCMap::KNOB_MODE_DISCRETE);
    m.mutable_parameters(3)->set_lead_outcome(QCMap::LEAD_OUTCOME_INACTIVE);
    // Its id must be 0 although four parameters came before it, because meters are counted on
    // their own.
    m.add_meters();  // no maps_to
    const CQuorvelPluginPagetable table(m, "src", 1);

    // ASSERT stops the test here; with fewer entries the indexing below would read past the end.
    ASSERT_EQ(table.parameters.size(), 4u);
    EXPECT_EQ(table.parameters[0].id, 0);
    EXPECT_EQ(table.parameters[1].id, 7);
    EXPECT_EQ(table.parameters[3].id, 3);
    EXPECT_EQ(table.parameters[2].knob_mode, 0);
    EXPECT_EQ(table.parameters[2].lead_outcome, 0);
    EXPECT_EQ(table.parameters[3].knob_mode, 10);
    EXPECT_EQ(table.parameters[3].lead_outcome, 4);
    // Holds for all four entries, since setting an id or a mode must leave the other defaults
    // alone.
    for (const CQuorvelParamMapValue& parameter : table.parameters) {
        EXPECT_FALSE(parameter.is_meter);
        EXPECT_TRUE(parameter.meter_maps_to.empty());
        EXPECT_FLOAT_EQ(parameter.value, -1.0f);
        EXPECT_FLOAT_EQ(parameter.min_value, 0.0f);
        EXPECT_FLOAT_EQ(parameter.max_value, 1.0f);
        EXPECT_EQ(parameter.gui_quantization, -1);
        EXPECT_EQ(parameter.display_values_resolution, 11);
    }
    EXPECT_EQ(table.parameters[3].maps_to, "p3");
    ASSERT_EQ(table.meters.size(), 1u);
    EXPECT_TRUE(table.meters[0].is_meter);
    EXPECT_TRUE(table.meters[0].meter_maps_to.empty());
    EXPECT_EQ(table.meters[0].id, 0);
}

// Contrasts list items with nothing set and items set to zero, which have to stay distinguishable.
TEST(MapValue, HapticPointsAndLeadersTakeTheirDefaults)
{
    QCMap::ParamMapValue m;
    m.set_maps_to("Gain");
    // An empty point still yields an entry, so the list keeps its length.
    m.add_haptic_points();  // nothing set
    auto* snap = m.add_haptic_points();
    snap->set_action(QCMap::HAPTIC_ACTION_SNAP);
    snap->set_top_position(0.0f);  // present, even though zero
    snap->set_center_position(0.5f);
    snap->set_bottom_position(0.25f);
    snap->set_power(0.0f);
    // Leader A has no value and must read -1, while B's explicit 0 must stay 0.
    m.add_leader_params()->set_name("A");
    auto* leader = m.add_leader_params();
    leader->set_name("B");
    leader->mutable_value()->set_value(0.0f);
    m.mutable_min_value()->set_value(-24.0f);
    // Zero differs from the default -1, so it proves that presence decides.
    m.mutable_gui_quantization()->set_value(0);

    // No id is set, so the index 2 given here must become the id.
    const CQuorvelParamMapValue value(m, 2, false);
    ASSERT_EQ(value.haptic_points.size(), 2u);
    const HapticPointValue& plain = value.haptic_points[0];
    EXPECT_EQ(plain.snap, 0);
    EXPECT_FLOAT_EQ(plain.top_position, -1.0f);
    EXPECT_FLOAT_EQ(plain.center_position, 0.0f);
    EXPECT_FLOAT_EQ(plain.bottom_position, -1.0f);
    EXPECT_FLOAT_EQ(plain.power, 1.0f);
    const HapticPointValue& set = value.haptic_points[1];
    EXPECT_EQ(set.snap, 1);
    EXPECT_FLOAT_EQ(set.top_position, 0.0f);
    EXPECT_FLOAT_EQ(set.center_position, 0.5f);
    EXPECT_FLOAT_EQ(set.bottom_position, 0.25f);
    EXPECT_FLOAT_EQ(set.power, 0.0f);
    ASSERT_EQ(value.leader_params.size(), 2u);
    EXPECT_EQ(value.leader_params[0].name, "A");
    EXPECT_FLOAT_EQ(value.leader_params[0].value, -1.0f);
    EXPECT_FLOAT_EQ(value.leader_params[1].value, 0.0f);
    EXPECT_FLOAT_EQ(value.min_value, -24.0f);
    EXPECT_EQ(value.gui_quantization, 0);
    EXPECT_EQ(value.id, 2);
}

// Checks the marking through the constructor first, then through a later change of kind.
TEST(Pagetable, FolderKindNineMarksParameterEntriesOnly)
{
    QCMap::PluginPagetable m;
    m.add_parameters();
    m.add_parameters();
    m.add_meters();
    // Not const, unlike the tables in most tests here, because the kind is changed further down.
    CQuorvelPluginPagetable table(m, "src", 9);
    EXPECT_EQ(table.plugin_folder_kind, 9);
    for (const CQuorvelParamMapValue& parameter : table.parameters)
        EXPECT_TRUE(parameter.foreign_platform);
    EXPECT_FALSE(table.meters[0].foreign_platform);

    // Set by hand so that the next call would reveal itself if it cleared meters along with
    // parameters.
    table.meters[0].foreign_platform = true;
    table.SetPluginFolderKind(1);
    EXPECT_EQ(table.plugin_folder_kind, 1);
    for (const CQuorvelParamMapValue& parameter : table.parameters)
        EXPECT_FALSE(parameter.foreign_platform);
    EXPECT_TRUE(table.meters[0].foreign_platform);  // meters are left as they are
}

// Guards the long positional argument list, where neighbouring arguments of the same type could be
// swapped without a compile error.
TEST(Pagetable, FieldWiseConstructorOfTheTextMaps)
{
    CQuorvelParamMapValue parameter;
    parameter.maps_to = "Gain";
    // After the kind 9 the flags are external threshold, input normalling, output normalling,
    // parameter map override, fake meter and dry/wet. They alternate for the most part, so that
    // many swaps of neighbours would fail below.
    const CQuorvelPluginPagetable table("abcd", "Plug", "Shown", "S", 6, 0.5f, 0.01f, 2.0f, 0.5f, "Default",
                                        "/x/Plug.so", {parameter}, {}, 9, true, true, false, true, false, true,
                                        "map.txt");
    EXPECT_EQ(table.plugin_id, "abcd");
    EXPECT_EQ(table.map_type, 6);
    // The constructor takes a bool here, and true is stored as 1.
    EXPECT_FLOAT_EQ(table.external_threshold, 1.0f);
    // Zero is set by this constructor, whereas the visualization on the next line keeps the member
    // default -1.
    EXPECT_EQ(table.collection_id, 0);
    EXPECT_EQ(table.visualization_type, -1);
    EXPECT_TRUE(table.plugin_description.empty());
    EXPECT_TRUE(table.use_ostrel_input_normalling);
    EXPECT_TRUE(table.override_param_map_type_master);
    EXPECT_TRUE(table.supports_dry_wet);
    EXPECT_FALSE(table.do_fake_gr_meter);
    EXPECT_EQ(table.source_map_file, "map.txt");
    EXPECT_EQ(table.plugin_folder_kind, 9);
    // The entry was passed in unmarked; the constructor marks its own copy on account of kind 9.
    EXPECT_TRUE(table.parameters[0].foreign_platform);
    EXPECT_FLOAT_EQ(table.simulation_min_vol_db, -72.0f);
}

// Changes the copy's vectors and image and expects the original untouched, which a shared buffer
// would break.
TEST(Pagetable, ACopyOwnsItsEntriesAndThumbnail)
{
    QCMap::PluginPagetable m;
    m.add_parameters()->set_maps_to("Gain");
    CQuorvelPluginPagetable original(m, "src", 1);
    // Set directly on the record, since no cache lookup is needed to test copying.
    original.thumbnail.set_width(4);
    CQuorvelPluginPagetable copy = original;
    copy.parameters[0].maps_to = "Other";
    copy.thumbnail.set_width(8);
    copy.categories.push_back(2);
    EXPECT_EQ(original.parameters[0].maps_to, "Gain");
    EXPECT_EQ(original.thumbnail.width(), 4u);
    EXPECT_TRUE(original.categories.empty());
    copy = copy;  // assignment to itself changes nothing
    EXPECT_EQ(copy.parameters[0].maps_to, "Other");
}

// ------------------------------------------------------------ map files

class MapFile : public ::testing::Test {
protected:
    // gtest creates a new fixture object for each test, so every test gets a QsxFolder of its own.
    QsxFolder qsx;
};

// Sends four maps through the installation filter, one for each outcome: found, dropped, exempt
// and composed.
TEST_F(MapFile, InstalledPluginsKeepTheirPathMapTypeOneStaysUninstalledAndRevoGetsItsBundlePath)
{
    qsx.InstallBundle("Here");
    QCMap::File file;
    // Only "Here" has a bundle. "Gone" has the same map type and is dropped, "Kept" stays because
    // of type 1, and "RevoPlug" stays because of its id.
    AddMap(file, "here", "Here", 6);
    AddMap(file, "gone", "Gone", 6);
    AddMap(file, "kept", "Kept", 1);
    AddMap(file, "revo", "RevoPlug", 6);
    const auto tables = PagetablesFromMapFile(file, "/maps/a.json", 1);
    // Three of four remain, in the order of the file, which the indexes below depend on.
    ASSERT_EQ(tables.size(), 3u);
    EXPECT_EQ(tables[0].plugin_id, "here");
    EXPECT_EQ(tables[0].plugin_path, qsx.PathOf("Here.qsx/Contents/x86_64-linux/Here.so"));
    EXPECT_EQ(tables[0].source_map_file, "/maps/a.json");
    EXPECT_EQ(tables[1].plugin_id, "kept");
    EXPECT_TRUE(tables[1].plugin_path.empty());
    EXPECT_EQ(tables[2].plugin_id, "revo");
    // The path ends at the bundle folder, unlike the found plug-in above, whose path goes down to
    // its .so.
    EXPECT_EQ(tables[2].plugin_path, qsx.PathOf("RevoPlug.qsx"));
}

// Covers both routes to a path, the lookup and the "revo" fallback, with names that would lead out
// of or deeper into the plug-in folder.
TEST_F(MapFile, PluginNamesThatAreNotOnePathComponentCountAsNotInstalled)
{
    // Each of these would reach an existing executable if it were joined to a path.
    qsx.InstallBundle("sub/Inner");
    // Written next to the fixture's folder, not inside it, so that "../Outside" joined to that
    // folder would point at a real file.
    QsxFolder::WriteFile(std::filesystem::path(qsx.Path()).parent_path() / "Outside.qsx/Contents/x86_64-linux/Outside.so",
                         "");
    QCMap::File file;
    AddMap(file, "abcd", "sub/Inner", 6);
    AddMap(file, "efgh", "../Outside", 6);
    // The id "revo" must not get round the name check; it runs before the fallback path is
    // composed.
    AddMap(file, "revo", "../Outside", 6);
    AddMap(file, "revo", "/etc/passwd", 6);
    // Map type 1 keeps the table itself, but its path must still be empty.
    AddMap(file, "revo", "..", 1);
    const auto tables = PagetablesFromMapFile(file, "a.json", 1);
    ASSERT_EQ(tables.size(), 1u);  // only map type 1 stays, without a path
    EXPECT_EQ(tables[0].plugin_name, "..");
    EXPECT_TRUE(tables[0].plugin_path.empty());
}

// Checks the system filter one value at a time, then the skip flags of a single map and of the
// whole file.
TEST_F(MapFile, SkipFlagsAndOperatingSystems)
{
    struct Case {
        QCMap::SupportedOperatingSystem os;
        bool kept;
    };
    const Case cases[] = {
        {QCMap::SUPPORTED_OS_ALL, true},
        {QCMap::SUPPORTED_OS_MACOS, false},
        {QCMap::SUPPORTED_OS_WINDOWS, false},
        {QCMap::SUPPORTED_OS_LINUX, true},
    };
    for (const Case& c : cases) {
        QCMap::File file;
        // Map type 1 is kept without an installed plug-in, so only the system filter can decide
        // the outcome.
        AddMap(file, "abcd", "P", 1).set_supported_os(c.os);
        EXPECT_EQ(PagetablesFromMapFile(file, "a.json", 1).size(), c.kept ? 1u : 0u) << c.os;
    }
    QCMap::File file;
    // Skipping one map leaves its neighbour in place; the file flag set further down drops both.
    AddMap(file, "abcd", "P", 1).set_skip(true);
    AddMap(file, "efgh", "P", 1);
    EXPECT_EQ(PagetablesFromMapFile(file, "a.json", 1).size(), 1u);
    file.set_skip(true);
    EXPECT_TRUE(PagetablesFromMapFile(file, "a.json", 1).empty());
}

// A relative folder name such as "N/A" must not be resolved against the working directory, so the
// test makes one that would be found there.
TEST_F(MapFile, KindNineHasNoFolderHereEvenWhenTheWorkingDirectoryHasOneNamedLikeIt)
{
    // The working directory belongs to the whole process, so it is restored right after the call
    // and before any check.
    const auto previous = std::filesystem::current_path();
    // The slash makes this two nested folders, just as a lookup of the relative path "N/A" would
    // read it.
    std::filesystem::create_directories(qsx.PathOf("cwd/N/A"));
    std::filesystem::current_path(qsx.PathOf("cwd"));
    QCMap::File file;
    AddMap(file, "abcd", "P", 1);
    const auto tables = PagetablesFromMapFile(file, "a.json", 9);
    std::filesystem::current_path(previous);
    EXPECT_TRUE(tables.empty());
    // The same file under kind 7 yields its table, which shows that the kind emptied the first
    // result and not the map.
    EXPECT_EQ(PagetablesFromMapFile(file, "a.json", 7).size(), 1u);
}

// The cache outlives each call and each test in the process, so the plug-in names here are ones no
// other test above uses.
TEST_F(MapFile, TheFirstThumbnailOfAPluginAndVersionWins)
{
    QCMap::File first;
    AddMap(first, "abcd", "Thumbed", 1).set_thumbnail_version(QCMap::NATIVE);
    auto addThumbnail = [](QCMap::File& file, QCMap::ThumbnailVersion version, unsigned width) {
        auto* thumbnail = file.add_thumbnails();
        thumbnail->set_version(version);
        thumbnail->mutable_image()->set_width(width);
    };
    // Both images have the same key, name plus native. The width 10 is filed first and the 20 is
    // ignored.
    addThumbnail(first, QCMap::NATIVE, 10);
    addThumbnail(first, QCMap::NATIVE, 20);
    // Filed under version 2 although the map asks for the native one; every thumbnail of the file
    // is cached, not just the one wanted.
    addThumbnail(first, QCMap::MORV_MIXING, 30);
    auto tables = PagetablesFromMapFile(first, "a.json", 1);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_TRUE(tables[0].has_thumbnail);
    EXPECT_EQ(tables[0].thumbnail.width(), 10u);
    // at() throws for a missing key, so a thumbnail that was not filed fails the test here.
    EXPECT_EQ(ThumbnailCache().at({"Thumbed", 2}).width(), 30u);

    QCMap::File later;
    AddMap(later, "abcd", "Thumbed", 1).set_thumbnail_version(QCMap::NATIVE);
    // Arrives in a second file under a key that is already taken, so the table must still show
    // width 10.
    addThumbnail(later, QCMap::NATIVE, 40);
    tables = PagetablesFromMapFile(later, "b.json", 1);
    EXPECT_EQ(tables[0].thumbnail.width(), 10u);

    QCMap::File without;
    // Asks for a version, but no image was ever filed under this name.
    AddMap(without, "abcd", "Unthumbed", 1).set_thumbnail_version(QCMap::MORV_MIXING);
    AddMap(without, "efgh", "Thumbed", 1);  // version NONE never takes one
    tables = PagetablesFromMapFile(without, "c.json", 1);
    EXPECT_FALSE(tables[0].has_thumbnail);
    EXPECT_FALSE(tables[1].has_thumbnail);
}

// Goes through every row of the name table and then names that must not match.
TEST(ModuleType, NamesOfTheTextMaps)
{
    struct Case {
        std::string name;
        int type;
    };
    // The last four are near misses: wrong case, a trailing blank, the empty name and a longer
    // name that starts with a known one. All give -1, so the match is on the whole name.
    const Case cases[] = {
        {"Other", 0}, {"Dummy", 0}, {"PelvarModule", 0}, {"Distortion", 0}, {HWMapNames::kPlatformModuleName, 1},
        {"IN", 2}, {"Pultavo1PreAmp", 3}, {"Gate", 4}, {"EQ", 5}, {"Comp", 6}, {"OUT", 7}, {"Module", 8},
        {"KavrinModule", 9}, {"KavrinCabSubModule", 10}, {"SontrelBervik", 13}, {"comp", -1}, {"Comp ", -1},
        {"", -1}, {"EQ2", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ModuleTypeFromName(c.name), c.type) << c.name;
}

}  // namespace
