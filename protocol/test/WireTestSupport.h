/*
 * Turns short table rows into protobuf checks run under GoogleTest. A row names a message type,
 * and the type is looked up at run time, so no generated header is needed here. Bytes decodes the
 * row's wire notation and Hex renders bytes back for comparison. CheckGolden tests both writing
 * and reading, while CheckReadForm tests reading alone, for encodings that need not match what the
 * serialiser emits.
 */
#pragma once

// Table-driven wire checks: a message written in text format, the exact bytes
// it must serialise to, and the bytes that must read back as it.

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>

namespace QuorvelWireTest {

// "0A 02 'ab' FF" -> bytes; quoted runs are literal text.
inline std::string Bytes(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();)
    {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c)))
        {
            ++i;
        }
        else if (c == '\'')
        {
            const std::size_t end = text.find('\'', i + 1);
            if (end == std::string::npos)
                throw std::invalid_argument("unterminated quote in " + text);
            // In "0A 02 'ab' FF" the quotes sit at 6 and 9, so two characters are copied from 7
            // and scanning resumes at 10. There is no escape for a quote inside a run; write it as
            // 27.
            out += text.substr(i + 1, end - i - 1);
            i = end + 1;
        }
        else
        {
            // Each byte needs both hex digits, because the index moves on by two regardless; stoi
            // throws if no digit is found.
            out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

inline std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps bytes from 80 up from going negative and indexing outside digits.
    for (unsigned char b : bytes)
    {
        if (!out.empty())
            out.push_back(' ');
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Finds only types whose generated code is linked into the binary, and gives null for others. The
// caller owns the result.
inline std::unique_ptr<google::protobuf::Message> NewMessage(const std::string& fullName)
{
    const google::protobuf::Descriptor* d =
        google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(fullName);
    if (d == nullptr)
        return nullptr;
    return std::unique_ptr<google::protobuf::Message>(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(d)->New());
}

struct Golden
{
    const char* szType;
    const char* szText;  // text format
    const char* szWire;  // exact serialisation
};

// Serialises to exactly the given bytes, and those bytes read back equal.
inline void CheckGolden(const Golden& g)
{
    SCOPED_TRACE(std::string(g.szType) + " { " + g.szText + " }");
    std::unique_ptr<google::protobuf::Message> m = NewMessage(g.szType);
    // ASSERT macros return from this helper only, so the calling test carries on after a failure.
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(g.szText, m.get()));
    // Compared as hex so that a mismatch prints readably.
    EXPECT_EQ(Hex(m->SerializeAsString()), Hex(Bytes(g.szWire)));

    std::unique_ptr<google::protobuf::Message> back = NewMessage(g.szType);
    ASSERT_TRUE(back->ParseFromString(Bytes(g.szWire)));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*m, *back)) << back->ShortDebugString();
}

struct ReadForm
{
    const char* szType;
    const char* szWire;  // another form the reader accepts
    const char* szText;  // what it reads as
};

inline void CheckReadForm(const ReadForm& r)
{
    SCOPED_TRACE(std::string(r.szType) + " <- " + r.szWire);
    std::unique_ptr<google::protobuf::Message> expected = NewMessage(r.szType);
    ASSERT_NE(expected, nullptr);
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(r.szText, expected.get()));
    std::unique_ptr<google::protobuf::Message> read = NewMessage(r.szType);
    ASSERT_TRUE(read->ParseFromString(Bytes(r.szWire)));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*expected, *read)) << read->ShortDebugString();
}

} // namespace QuorvelWireTest
