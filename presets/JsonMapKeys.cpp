#include "presets/JsonMapKeys.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/QuorvelText.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// Far deeper than any document the library's parser takes.
constexpr int kMaxDepth = 200;

// What the parser makes of a JSON value at one place of the message.
struct Shape {
    enum Kind { Opaque, Message, Map, Repeated, Struct, Value, ListValue };
    Kind kind = Opaque;
    const Descriptor* message = nullptr;     // Message: its type
    const FieldDescriptor* field = nullptr;  // Map: the entry's value; Repeated: the field
};

Shape OfMessage(const Descriptor* type)
{
    const std::string& name = type->full_name();
    if (name == "google.protobuf.Struct")
        return {Shape::Struct};
    if (name == "google.protobuf.Value")
        return {Shape::Value};
    if (name == "google.protobuf.ListValue")
        return {Shape::ListValue};
    // Any, wrappers, times: no maps inside that these documents could hold.
    if (type->file()->package() == "google.protobuf")
        return {Shape::Opaque};
    return {Shape::Message, type};
}

Shape OfElement(const FieldDescriptor* field)
{
    return field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE ? OfMessage(field->message_type()) : Shape{};
}

Shape OfField(const FieldDescriptor* field)
{
    if (field->is_map())
        return {Shape::Map, nullptr, field->message_type()->map_value()};
    if (field->is_repeated())
        return {Shape::Repeated, nullptr, field};
    return OfElement(field);
}

// As the parser looks a key up: a field's JSON name first, then its own
// name, in the same letter case.
const FieldDescriptor* FieldNamed(const Descriptor& type, const std::string& key)
{
    for (int i = 0; i < type.field_count(); ++i)
        if (type.field(i)->json_name() == key)
            return type.field(i);
    return type.FindFieldByName(key);
}

Shape OfMember(const Shape& object, const std::string& key)
{
    switch (object.kind) {
    case Shape::Message: {
        const FieldDescriptor* field = FieldNamed(*object.message, key);
        return field ? OfField(field) : Shape{};
    }
    case Shape::Map:
        return OfElement(object.field);
    case Shape::Struct:
    case Shape::Value:
        return {Shape::Value};
    default:
        return {};
    }
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsBareKeyStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

bool IsBareKeyPart(char c)
{
    return IsBareKeyStart(c) || (c >= '0' && c <= '9');
}

// Walks the text as the library's parser reads it (quoted keys in either
// quote, bare keys, trailing commas) and notes, for each map object, the
// members whose key comes again later in the same object.
class Scanner {
public:
    explicit Scanner(std::string_view text) : m_text(text) {}

    bool Document(const Shape& shape)
    {
        SkipSpace();
        if (!ReadValue(shape, 0))
            return false;
        SkipSpace();
        return m_pos == m_text.size();
    }

    // [from, to): a member and everything up to the next member's key.
    std::vector<std::pair<std::size_t, std::size_t>> m_vCuts;

private:
    struct Member {
        std::size_t start;
        std::string key;
    };

    bool AtEnd() const { return m_pos >= m_text.size(); }
    char Peek() const { return m_text[m_pos]; }

    void SkipSpace()
    {
        while (!AtEnd() && IsSpace(Peek()))
            ++m_pos;
    }

    bool Consume(char c)
    {
        if (AtEnd() || Peek() != c)
            return false;
        ++m_pos;
        return true;
    }

    bool ReadValue(const Shape& shape, int depth)
    {
        if (depth > kMaxDepth || AtEnd())
            return false;
        const char c = Peek();
        if (c == '{') {
            // A single object where a list belongs reads as a list of one.
            if (shape.kind == Shape::Repeated)
                return ReadValue(OfElement(shape.field), depth + 1);
            return ReadObject(shape, depth);
        }
        if (c == '[') {
            Shape element;
            if (shape.kind == Shape::Repeated)
                element = OfElement(shape.field);
            else if (shape.kind == Shape::Value || shape.kind == Shape::ListValue)
                element = {Shape::Value};
            return ReadArray(element, depth);
        }
        if (c == '"' || c == '\'')
            return ReadString(nullptr);
        return ReadScalar();
    }

    bool ReadObject(const Shape& shape, int depth)
    {
        const bool isMap = shape.kind == Shape::Map || shape.kind == Shape::Struct || shape.kind == Shape::Value;
        std::vector<Member> members;
        ++m_pos;
        SkipSpace();
        while (!Consume('}')) {
            Member member{m_pos, {}};
            if (!ReadKey(member.key))
                return false;
            SkipSpace();
            if (!Consume(':'))
                return false;
            SkipSpace();
            if (!ReadValue(OfMember(shape, member.key), depth + 1))
                return false;
            members.push_back(std::move(member));
            SkipSpace();
            if (Consume(','))
                SkipSpace();
            else if (AtEnd() || Peek() != '}')
                return false;
        }
        if (isMap)
            NoteRepeatedKeys(members);
        return true;
    }

    void NoteRepeatedKeys(const std::vector<Member>& members)
    {
        std::unordered_map<std::string_view, std::size_t> last;
        for (std::size_t i = 0; i < members.size(); ++i)
            last[members[i].key] = i;
        // An earlier duplicate always has a later member to cut up to.
        for (std::size_t i = 0; i < members.size(); ++i)
            if (last[members[i].key] != i)
                m_vCuts.emplace_back(members[i].start, members[i + 1].start);
    }

    bool ReadArray(const Shape& element, int depth)
    {
        ++m_pos;
        SkipSpace();
        while (!Consume(']')) {
            if (!ReadValue(element, depth + 1))
                return false;
            SkipSpace();
            if (Consume(','))
                SkipSpace();
            else if (AtEnd() || Peek() != ']')
                return false;
        }
        return true;
    }

    bool ReadKey(std::string& key)
    {
        if (AtEnd())
            return false;
        if (Peek() == '"' || Peek() == '\'')
            return ReadString(&key);
        if (!IsBareKeyStart(Peek()))
            return false;
        const std::size_t start = m_pos;
        while (!AtEnd() && IsBareKeyPart(Peek()))
            ++m_pos;
        key.assign(m_text.substr(start, m_pos - start));
        return true;
    }

    // Keys are compared as the parser decodes them: "\u006b" is "k".
    bool ReadString(std::string* decoded)
    {
        const char quote = Peek();
        ++m_pos;
        while (!AtEnd()) {
            const char c = m_text[m_pos++];
            if (c == quote)
                return true;
            if (c != '\\') {
                if (decoded)
                    *decoded += c;
                continue;
            }
            if (AtEnd())
                return false;
            const char escaped = m_text[m_pos++];
            if (escaped == 'u') {
                uint32_t code = 0;
                if (!ReadCodePoint(code))
                    return false;
                if (decoded)
                    *decoded += QuorvelUcs4ToUtf8(std::u32string(1, static_cast<char32_t>(code)));
                continue;
            }
            if (decoded)
                *decoded += Unescaped(escaped);
        }
        return false;
    }

    static char Unescaped(char escaped)
    {
        switch (escaped) {
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return escaped;  // the parser takes any other escaped character as itself
        }
    }

    bool ReadHex4(uint32_t& unit)
    {
        if (m_text.size() - m_pos < 4)
            return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_pos++];
            unit <<= 4;
            if (c >= '0' && c <= '9')
                unit |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                unit |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                unit |= static_cast<uint32_t>(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // After "\u": one code unit, or a surrogate pair written as two.
    bool ReadCodePoint(uint32_t& code)
    {
        if (!ReadHex4(code))
            return false;
        if (code >= 0xDC00 && code <= 0xDFFF)
            return false;
        if (code < 0xD800 || code > 0xDBFF)
            return true;
        uint32_t low = 0;
        if (!Consume('\\') || !Consume('u') || !ReadHex4(low) || low < 0xDC00 || low > 0xDFFF)
            return false;
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        return true;
    }

    // Numbers, true, false, null: up to the next delimiter.
    bool ReadScalar()
    {
        const std::size_t start = m_pos;
        while (!AtEnd()) {
            const char c = Peek();
            if (IsSpace(c) || c == ',' || c == ':' || c == '}' || c == ']' || c == '{' || c == '[' || c == '"' ||
                c == '\'')
                break;
            ++m_pos;
        }
        return m_pos > start;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

}  // namespace

std::optional<std::string> WithoutRepeatedMapKeys(std::string_view text, const Descriptor& type)
{
    Scanner scanner(text);
    if (!scanner.Document(OfMessage(&type)) || scanner.m_vCuts.empty())
        return std::nullopt;
    auto& cuts = scanner.m_vCuts;
    std::sort(cuts.begin(), cuts.end());
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (const auto& [start, end] : cuts) {
        if (start < from)
            continue;  // inside a member already cut
        out.append(text.substr(from, start - from));
        from = end;
    }
    out.append(text.substr(from));
    return out;
}
