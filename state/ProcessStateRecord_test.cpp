/*
 * Checks the conversions between process-state records and their protobuf messages: what survives
 * a round trip, what is dropped, and which defaults apply. An absent field reads as the protobuf
 * default, while a new record may start from another value, so several tests look at both.
 * Optional parts must also keep "absent" apart from "present but empty". Where a parsed field
 * cannot show whether it was written, the test compares wire bytes through WireHex. The last test
 * instead covers the version warning, using the alerts recorded by the platform layer.
 */
#include "state/records/ProcessStateRecord.h"

#include <gtest/gtest.h>

#include <vector>

#include "state/records/StateTestSupport.h"
#include "state/StateWarnings.h"
#include "platform/QuorvelAlerts.h"

using namespace QuorvelStateTest;
namespace PSM = Quorvel::Data::ProcessState;

namespace {

// The record starts out new, so nothing left from an earlier fill can hide a lost field. With
// bMultiModule true, a message without extended_features would come back with an empty one and no
// longer equal its input.
PSM::ProcessState RoundTrip(const PSM::ProcessState& message, bool bMultiModule = false)
{
    ProcessStateRecord record;
    ProcessStateFromMessage(record, message, bMultiModule);
    return ProcessStateToMessage(record);
}

}  // namespace

TEST(ProcessStateRecord, EveryCarriedFieldSurvivesMessageRecordMessage)
{
    // Holds no parameter names and no signal_chain_info, since the conversions drop both and the
    // comparison below would then fail. Both stored_state and subplugin_chunk contain zero bytes,
    // so they must travel by length and not as C strings.
    const auto message = FromText<PSM::ProcessState>(R"(
        project_specific { type_url: "type.googleapis.com/Quorvel.Data.LockedState.LockedState" value: "\x0a\x01\x03" }
        process_details {
          parameters { index: 0 value: 0.25 }
          parameters { index: 3 value: -1 }
          parameters { index: 2 value: 1 }
          qsx_host_details {
            sub_plugins { subplugin_index: 1 pagetable: "<standard>" plugin_id: "abcd" subplugin_chunk: "\x00\x01\x00" }
            external_parameters { external_index: 4 internal_index: 9 }
            collection_id: QSX_COLLECTION_14
          }
          stored_state: "\x01\x00\x00\x00\x00\x02\x00\x00"
          num_params: 4
          bypass: true
          active_program: 7
          translated_from_old_format: true
          smooth_bypass: true
          parameter_mapping_details { mapping_info { macro_parameters {
            macro_id: 3 macro_order: 1
            processing_info { follower_mappings { module_id: 2 follower_param: 5 mapping_mode: MODE_DISCRETE
                                                  mapping_points { macro_parameter_value: 0.5 mapped_value: 0.75 } } }
            metadata { name: "Drive" control_color { r: 1 } }
          } } }
        }
        extended_features { extended_features_parameters { index: 12 value: 0.5 } })");
    const auto written = RoundTrip(message);
    EXPECT_TRUE(SameMessage(message, written));
}

TEST(ProcessStateRecord, ParameterNamesAreNeitherReadNorWritten)
{
    const auto message = FromText<PSM::ProcessState>(R"(
        process_details { parameters { index: 1 value: 0.5 name: "Gain" } }
        extended_features { extended_features_parameters { index: 11 value: 0.25 name: "Meter" } })");
    ProcessStateRecord record;
    ProcessStateFromMessage(record, message);
    ASSERT_TRUE(record.processDetails);
    ASSERT_EQ(record.processDetails->parameters.size(), 1u);
    // Index and value arrive although the name beside them is skipped, so an empty name in a
    // record does not mean that the message had none.
    EXPECT_EQ(record.processDetails->parameters[0].index, 1);
    EXPECT_EQ(record.processDetails->parameters[0].value, 0.5f);
    EXPECT_EQ(record.processDetails->parameters[0].name, "");
    ASSERT_TRUE(record.extendedFeatures);
    EXPECT_EQ((*record.extendedFeatures)[0].name, "");

    // The reading side left the name empty, so it is set by hand here; otherwise the writing side
    // would have no name to drop.
    record.processDetails->parameters[0].name = "Gain";
    const auto written = ProcessStateToMessage(record);
    // 08 01 is field 1 with index 1, and 15 followed by 00 00 00 3F is field 2 with the
    // little-endian float 0.5. The bytes end there, so no name field was written.
    EXPECT_EQ(WireHex(written.process_details().parameters(0)), "08 01 15 00 00 00 3F");
    EXPECT_EQ(written.extended_features().extended_features_parameters(0).name(), "");
    EXPECT_EQ(written.process_details().parameters(0).value(), 0.5f);
}

TEST(ProcessStateRecord, CopyThroughTheMessageFormDropsNamesAndKeepsValuesExactly)
{
    ProcessStateRecord record;
    record.processDetails = std::make_unique<ProcessDetailsRecord>();
    record.processDetails->parameters.emplace_back(0, "Threshold", 0.123456789f);
    record.processDetails->parameters.emplace_back(1, "Internal Change Counter", -1.0f);
    record.processDetails->active_program = -1;
    const auto upCopy = CopyProcessState(record);
    ASSERT_TRUE(upCopy->processDetails);
    const auto& parameters = upCopy->processDetails->parameters;
    ASSERT_EQ(parameters.size(), 2u);
    EXPECT_EQ(parameters[0].name, "");
    // Exact comparison is right here: a protobuf float carries all 32 bits, so the copy must hold
    // the same float and not merely a close one.
    EXPECT_EQ(parameters[0].value, 0.123456789f);
    EXPECT_EQ(parameters[1].value, -1.0f);
    EXPECT_EQ(upCopy->processDetails->active_program, -1);
    // Parts the source record never had must not appear as empty ones in the copy.
    EXPECT_FALSE(upCopy->extendedFeatures);
    EXPECT_FALSE(upCopy->projectSpecific);
}

TEST(ProcessStateRecord, AbsentActiveProgramReadsAsZeroWhileMinusOneIsWritten)
{
    // Starts at -1 like any new record, so the 0 below proves that the conversion assigns the
    // field even when the message lacks it.
    ProcessDetailsRecord fromEmpty;
    ProcessDetailsFromMessage(fromEmpty, PSM::ProcessDetails());
    EXPECT_EQ(fromEmpty.active_program, 0);

    ProcessDetailsRecord fresh;
    EXPECT_EQ(fresh.active_program, -1);
    const auto written = ProcessDetailsToMessage(fresh);
    // Tag 30 is field 6 as a varint, and protobuf sign-extends a negative int32 to 64 bits, so -1
    // takes ten bytes. Nothing else is written because the other fields of a new record hold their
    // protobuf defaults. If -1 were left off the wire, it would read back as 0, a different
    // program.
    EXPECT_EQ(WireHex(written), "30 FF FF FF FF FF FF FF FF FF 01");
    ProcessDetailsRecord back;
    ProcessDetailsFromMessage(back, written);
    EXPECT_EQ(back.active_program, -1);
}

TEST(ProcessStateRecord, CollectionIdOutsideTheEnumerationBecomesNoneBothWays)
{
    struct Case {
        int32_t iIn;
        int32_t iOut;
    };
    // 14 is the highest id that is kept and 15 the first that turns into 0; -1 checks the lower
    // side. Each direction is tested on its own, because a round trip would pass even if only one
    // of them did the check.
    for (const Case c : std::vector<Case>{{0, 0}, {1, 1}, {14, 14}, {15, 0}, {-1, 0}, {1000, 0}}) {
        SCOPED_TRACE(c.iIn);
        PSM::QsxHostDetails message;
        // The cast can put 15 or -1 into the message because the enum field also holds numbers
        // without a name, so the conversion itself has to do the range check.
        message.set_collection_id(static_cast<Quorvel::Data::Qsx::Collection>(c.iIn));
        QsxHostDetailsRecord fromMessage;
        QsxHostDetailsFromMessage(fromMessage, message);
        EXPECT_EQ(fromMessage.collection_id, c.iOut);

        QsxHostDetailsRecord record;
        record.collection_id = c.iIn;
        EXPECT_EQ(QsxHostDetailsToMessage(record).collection_id(), c.iOut);
    }
}

TEST(ProcessStateRecord, SignalChainIsNotCarriedInTheseBuilds)
{
    const auto message = FromText<PSM::QsxHostDetails>(
        R"(signal_chain_info { signal_chain { module_id: 3 is_output: true } })");
    QsxHostDetailsRecord record;
    QsxHostDetailsFromMessage(record, message);
    EXPECT_FALSE(record.signalChain);

    // Puts a list with one default node into the record, so the missing field below shows that the
    // writer skips a chain that is really there.
    record.signalChain.emplace(1);
    EXPECT_FALSE(QsxHostDetailsToMessage(record).has_signal_chain_info());
}

TEST(ProcessStateRecord, SignalChainConversionsKeepNodesInOrder)
{
    const auto message = FromText<PSM::SignalChainInfo>(R"(
        signal_chain { modules_to_use_output_from: [1, 2] module_id: 3 }
        signal_chain { is_output: true })");
    // Begins with five nodes while the message has two. A size of 2 afterwards shows that the
    // conversion replaces the old content and does not append to it.
    PatchForwardNodeList list(5);
    SignalChainFromMessage(list, message);
    ASSERT_EQ(list.size(), 2u);
    // The second node has no module_id in the message, so it reads as 0, not as the -1 of a new
    // node.
    EXPECT_EQ(list[1].moduleId, 0);
    EXPECT_TRUE(SameMessage(message, SignalChainToMessage(list)));
}

// The multi-module flag decides only what an absent field means: no list for a single module, an
// empty list for multi-module. A field that is present but empty gives an empty list even for a
// single module. Writing follows the record alone, so an absent field read as multi-module is
// written out as present.
TEST(ProcessStateRecord, ExtendedFeaturesNoneAndEmptyStayApart)
{
    struct Case {
        const char* szName;
        const char* szMessage;
        bool bMultiModule;
        bool bExpectList;
        bool bWritesField;
    };
    const std::vector<Case> cases = {
        {"absent, single module", "process_details {}", false, false, false},
        {"absent, multi-module", "process_details {}", true, true, true},
        {"default instance, single module", "", false, false, false},
        {"default instance, multi-module", "", true, true, true},
        {"present and empty", "extended_features {}", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        ProcessStateRecord record;
        ProcessStateFromMessage(record, FromText<PSM::ProcessState>(c.szMessage), c.bMultiModule);
        EXPECT_EQ(record.extendedFeatures.has_value(), c.bExpectList);
        if (record.extendedFeatures) {
            EXPECT_TRUE(record.extendedFeatures->empty());
        }
        EXPECT_EQ(ProcessStateToMessage(record).has_extended_features(), c.bWritesField);
    }
    // The shared default instance must be treated like a parsed empty message, not as a sign that
    // there is nothing to fill in.
    ProcessStateRecord fromDefault;
    ProcessStateFromMessage(fromDefault, PSM::ProcessState::default_instance(), true);
    EXPECT_TRUE(fromDefault.extendedFeatures);
}

// At this level filling merges: a part missing from the message leaves the record's own part
// alone. A caller who wants only the message's content must start with a new record.
// ProcessDetailsFromMessage behaves differently and resets its record first.
TEST(ProcessStateRecord, FillingAnExistingRecordKeepsThePartsTheMessageLacks)
{
    ProcessStateRecord record;
    record.processDetails = std::make_unique<ProcessDetailsRecord>();
    record.processDetails->num_params = 9;
    // A list of one default element, so that a size of 1 at the end can be told from a list that
    // was emptied or created anew.
    record.extendedFeatures.emplace(1);
    ProcessStateFromMessage(record, FromText<PSM::ProcessState>(
                                        R"(project_specific { type_url: "x/y" })"));
    ASSERT_TRUE(record.projectSpecific);
    EXPECT_EQ(record.projectSpecific->type_url(), "x/y");
    EXPECT_EQ(record.processDetails->num_params, 9);
    EXPECT_EQ(record.extendedFeatures->size(), 1u);
}

TEST(ProcessStateRecord, StoredStateWithZeroBytesSurvivesBothConversions)
{
    // The length 8 is needed: without it the constructor would stop at the first zero byte and the
    // test would compare two empty strings.
    const std::string bytes("\0\0\x01\0\xff\0\0\0", 8);
    ProcessDetailsRecord record;
    record.stored_state = bytes;
    ProcessDetailsRecord back;
    ProcessDetailsFromMessage(back, ProcessDetailsToMessage(record));
    EXPECT_EQ(back.stored_state, bytes);
}

TEST(ProcessStateRecord, AbsentMappingAndHostDetailsStayAbsent)
{
    ProcessDetailsRecord record;
    ProcessDetailsFromMessage(record, FromText<PSM::ProcessDetails>("num_params: 3"));
    EXPECT_FALSE(record.hostDetails);
    EXPECT_FALSE(record.parameterMapping);
    const auto written = ProcessDetailsToMessage(record);
    EXPECT_FALSE(written.has_qsx_host_details());
    EXPECT_FALSE(written.has_parameter_mapping_details());

    // Filling a used record starts from the default state.
    record.hostDetails = std::make_unique<QsxHostDetailsRecord>();
    // The host details set just before must be gone afterwards; otherwise a reused record would
    // carry details from an earlier state into the new one.
    ProcessDetailsFromMessage(record, FromText<PSM::ProcessDetails>("num_params: 3"));
    EXPECT_FALSE(record.hostDetails);

    // A mapping message without mapping_info reads as an empty mapping.
    ProcessDetailsFromMessage(record, FromText<PSM::ProcessDetails>("parameter_mapping_details {}"));
    ASSERT_TRUE(record.parameterMapping);
    EXPECT_TRUE(record.parameterMapping->empty());
    // 0A 00 is field 1 with length 0: the writer puts in an empty mapping_info even though the
    // message read above had none. The round trip keeps the meaning here, not the bytes.
    EXPECT_EQ(WireHex(ParameterMappingDetailsToMessage(*record.parameterMapping)), "0A 00");
}

TEST(ProcessStateRecord, ExtendedFeaturesFromStringGivesAnEmptyListForBadBytes)
{
    PSM::ExtendedFeatures message =
        FromText<PSM::ExtendedFeatures>("extended_features_parameters { index: 10 value: 0.5 } "
                                        "extended_features_parameters { index: 19 value: 1 }");
    const auto list = ExtendedFeaturesFromString(message.SerializeAsString());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].index, 19);
    EXPECT_EQ(list[1].value, 1.0f);

    // 0A opens a list element, 05 announces five bytes, but only 08 follows.
    EXPECT_TRUE(ExtendedFeaturesFromString("\x0a\x05\x08").empty());  // length beyond the end
    // Each FF has its continuation bit set, so the first tag never ends. The result is an empty
    // list, the same as for the empty string below, so callers cannot tell bad bytes from no
    // features.
    EXPECT_TRUE(ExtendedFeaturesFromString(std::string("\xff\xff\xff", 3)).empty());
    EXPECT_TRUE(ExtendedFeaturesFromString("").empty());
}

TEST(ProcessStateRecord, VersionWarningIsShownEveryTimeWithTheProductAsTitle)
{
    // Empties the recorder first, so alerts left by earlier tests do not add to the count of 3.
    QuorvelTakeRecordedAlerts();
    ShowVersionIncompatibleWarning("project");
    // The same text a second time must give a second alert; merging repeats would leave only two
    // in the list.
    ShowVersionIncompatibleWarning("project");
    ShowVersionIncompatibleWarning("preset");
    const auto shown = QuorvelTakeRecordedAlerts();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].title, "Pultavo 1 KRV Mosk Tev Comp");
    EXPECT_EQ(shown[0].kind, 1);
    EXPECT_EQ(shown[0].message,
              "WARNING: This project is incompatible with the current version of the plug-in. It was saved with a "
              "version of the plug-in that is too new compared to what is currently running. Please make sure to "
              "update to the latest version or data will be lost.");
    EXPECT_EQ(shown[1].message, shown[0].message);
    // rfind with position 0 can match only at the start, which makes this a prefix check: the
    // argument replaces the word "project" in the text.
    EXPECT_EQ(shown[2].message.rfind("WARNING: This preset is incompatible", 0), 0u);
}
