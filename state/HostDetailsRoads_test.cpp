// The chain's roads through saved state: what the host details capture of a
// model that hosts sub-plug-ins, and what restoring them does first. The
// shipped builds capture none of it; the records are built all the same.
#include <gtest/gtest.h>

#include <map>

#include "state/ProcessStateApply.h"
#include "state/ProcessStateCapture.h"
#include "state/testing/FakeStateModel.h"

namespace
{

using QuorvelStateTest::FakeStateModel;

// Overrides the sub-plug-in, link and chain operations that the interface leaves neutral by
// default. Reads answer from the public maps and lists a test fills in; writes are recorded, so a
// test can compare the calls and their order.
class HostingModel : public FakeStateModel
{
public:
    std::string GetSubPluginId(int32_t slot) const override { return Find(ids, slot); }
    std::string GetSubPluginPageTable(int32_t slot) const override { return Find(tables, slot); }
    std::string GetSubPluginChunk(int32_t slot) const override { return Find(chunks, slot); }
    int32_t GetNumExternalParameters() const override { return static_cast<int32_t>(internal.size()); }
    int32_t GetExternalParameterInternalIndex(int32_t external) const override
    {
        // Indexes the list directly, so external must lie between 0 and GetNumExternalParameters()
        // - 1.
        return internal[static_cast<size_t>(external)];
    }
    void ClearExternalParameterLinks() override { linkCalls.push_back("clear"); }
    void AddExternalParameterLink(int32_t external, int32_t internal) override
    {
        // Shares one list with the clear, which lets a test check that the clear comes before the
        // first link. External 1 tied to internal 0 is recorded as "1>0".
        linkCalls.push_back(std::to_string(external) + ">" + std::to_string(internal));
    }
    PatchForwardNodeList GetSignalChain() const override { return chain; }
    void SetSignalChain(const Quorvel::Command::Plugin::SetPatchNodes& command) override
    {
        // Only the node count of the command is kept.
        chainsApplied.push_back(command.patch_forward_nodes_size());
    }

    std::map<int32_t, std::string> ids, tables, chunks;
    std::vector<int32_t> internal;
    std::vector<std::string> linkCalls;
    PatchForwardNodeList chain;
    std::vector<int> chainsApplied;

private:
    static std::string Find(const std::map<int32_t, std::string>& map, int32_t slot)
    {
        // An absent slot answers an empty string, as the interface does for a slot that hosts
        // nothing.
        const auto entry = map.find(slot);
        return entry != map.end() ? entry->second : std::string();
    }
};

TEST(HostDetailsCapture, SubPluginsWithoutTheBlocksLinksThatMoveAndTheChain)
{
    HostingModel model;  // four parameters
    model.subPluginSlots = 4;
    // Slot 1 has no id and slot 2 holds the processing block; the capture is expected to leave out
    // both, so four slots give two records.
    model.ids = {{0, "abcd"}, {2, "revo"}, {3, "gone"}};
    model.tables = {{0, "Default"}, {3, "<standard>"}};
    model.chunks = {{0, "c0"}, {3, "pending"}};
    model.internal = {2, 0};  // external 0 sits where it would (4 - 2 + 0), external 1 does not
    model.collection = 3;
    model.chain.resize(2);

    QsxHostDetailsRecord record;
    QsxHostDetailsFromModel(record, model);
    ASSERT_EQ(record.subPlugins.size(), 2u);
    EXPECT_EQ(record.subPlugins[0].subplugin_index, 0);
    EXPECT_EQ(record.subPlugins[0].plugin_id, "abcd");
    EXPECT_EQ(record.subPlugins[0].subplugin_chunk, "c0");
    // The record keeps the slot number, not its place in the list: the second record names slot 3.
    EXPECT_EQ(record.subPlugins[1].subplugin_index, 3);
    EXPECT_EQ(record.subPlugins[1].pagetable, "<standard>");
    EXPECT_EQ(record.subPlugins[1].subplugin_chunk, "pending");
    // External 1 would sit at 4 - 2 + 1 = 3 but is linked to 0, so it alone is recorded.
    ASSERT_EQ(record.externalParameters.size(), 1u);
    EXPECT_EQ(record.externalParameters[0].external_index, 1);
    EXPECT_EQ(record.externalParameters[0].internal_index, 0);
    EXPECT_EQ(record.collection_id, 3);
    EXPECT_EQ(record.signalChain.has_value(), kStateCarriesSignalChain);

    ProcessDetailsRecord details;
    ProcessDetailsFromModel(details, model);
    EXPECT_EQ(details.hostDetails != nullptr, kStateCapturesHostDetails);
    EXPECT_EQ(details.parameterMapping.has_value(), kStateCapturesParameterMapping);
}

TEST(HostDetailsApply, SlotsAreEmptiedAndLinksTakenFirstWhereTheBuildSaysSo)
{
    HostingModel model;
    model.subPluginSlots = 3;
    model.ids = {{0, "old"}, {1, "revo"}};
    QsxHostDetailsRecord record;
    record.subPlugins = {{2, "abcd", "Default", "c2"}};
    record.externalParameters = {{1, 0}};
    record.signalChain.emplace(3);
    ApplyQsxHostDetails(record, model);
    std::vector<std::string> expected;
    // An empty id and page table leave two trailing spaces in the recorded call. Slot 2 is emptied
    // too, although nothing was in it, and is then loaded from the record.
    if constexpr (kHostDetailsResetSlotsFirst)
        expected = {"load 0  ", "load 2  "};  // the processing block stays
    expected.insert(expected.end(), {"load 2 abcd Default", "chunk 2 c2"});
    EXPECT_EQ(model.subPluginCalls, expected);
    const std::vector<std::string> links = {"clear", "1>0"};
    // Without the reset the link in the record is not applied either, so no link call is expected.
    EXPECT_EQ(model.linkCalls, kHostDetailsResetSlotsFirst ? links : std::vector<std::string>());
    const std::vector<int> chains = {3};
    EXPECT_EQ(model.chainsApplied, kHostDetailsApplySignalChain ? chains : std::vector<int>());
}

}  // namespace
