// The host details carry the sub-plug-in signal chain only in the
// switched-on tree; in the deliverables it travels in neither direction.
#include <gtest/gtest.h>

#include "state/records/ProcessStateRecord.h"
#include "state/records/StateTestSupport.h"

using QuorvelStateTest::FromText;
using QuorvelStateTest::SameMessage;
namespace PSM = Quorvel::Data::ProcessState;

TEST(HostDetailsSignalChain, ReadFromTheMessageOnlyWhenCarried)
{
    const auto withChain = FromText<PSM::QsxHostDetails>(R"(
        signal_chain_info {
          signal_chain { modules_to_use_output_from: [1] module_id: 3 }
          signal_chain { is_output: true }
        })");
    QsxHostDetailsRecord record;
    QsxHostDetailsFromMessage(record, withChain);
    ASSERT_EQ(record.signalChain.has_value(), kStateCarriesSignalChain);
    if (kStateCarriesSignalChain) {
        ASSERT_EQ(record.signalChain->size(), 2u);
        EXPECT_EQ((*record.signalChain)[0].moduleId, 3);
        EXPECT_TRUE(SameMessage(withChain.signal_chain_info(), SignalChainToMessage(*record.signalChain)));
    }

    // Carried, a message without a chain gives an empty one, and a record
    // read before loses its chain.
    QsxHostDetailsFromMessage(record, PSM::QsxHostDetails());
    ASSERT_EQ(record.signalChain.has_value(), kStateCarriesSignalChain);
    if (kStateCarriesSignalChain) {
        EXPECT_TRUE(record.signalChain->empty());
    }
}

TEST(HostDetailsSignalChain, WrittenToTheMessageOnlyWhenCarried)
{
    QsxHostDetailsRecord record;
    EXPECT_FALSE(QsxHostDetailsToMessage(record).has_signal_chain_info());  // no chain kept

    const auto chain = FromText<PSM::SignalChainInfo>(R"(signal_chain { module_id: 2 is_output: true })");
    record.signalChain.emplace();
    SignalChainFromMessage(*record.signalChain, chain);
    const PSM::QsxHostDetails message = QsxHostDetailsToMessage(record);
    ASSERT_EQ(message.has_signal_chain_info(), kStateCarriesSignalChain);
    if (kStateCarriesSignalChain) {
        EXPECT_TRUE(SameMessage(chain, message.signal_chain_info()));
    }
}
