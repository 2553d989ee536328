/*
 * Builds on protobuf's text format and message differencer and on the hex helper of the wire
 * tests. A test typically makes its input with FromText, runs a conversion and hands the result to
 * SameMessage or WireHex.
 */
#pragma once
// Helpers of the state tests: messages written in text format, compared as
// messages, and the exact bytes they serialise to.

#include <gtest/gtest.h>

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include <string>

#include "protocol/test/WireTestSupport.h"

namespace QuorvelStateTest {

template <typename T>
T FromText(const std::string& text)
{
    T message;
    // ASSERT_TRUE works only in functions returning void, so a parse failure is recorded here and
    // the test goes on.
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message)) << text;
    return message;
}

inline ::testing::AssertionResult SameMessage(const google::protobuf::Message& expected,
                                              const google::protobuf::Message& actual)
{
    std::string report;
    google::protobuf::util::MessageDifferencer differencer;
    // Must be set before Compare, which fills the report as it finds differences.
    differencer.ReportDifferencesToString(&report);
    if (differencer.Compare(expected, actual))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << report << "expected: " << expected.ShortDebugString()
                                         << "\nactual: " << actual.ShortDebugString();
}

inline std::string WireHex(const google::protobuf::Message& message)
{
    return QuorvelWireTest::Hex(message.SerializeAsString());
}

}  // namespace QuorvelStateTest
