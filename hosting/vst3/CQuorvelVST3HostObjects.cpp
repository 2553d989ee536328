/*
 * Implements the host's side of the objects that a plug-in fills and reads. Attribute lists and
 * messages start with one reference and delete themselves when the last is released, while
 * parameter queues sit in a vector owned by their change list. Attribute setters and getters meet
 * in one map through three private templates, which check the id and the stored kind. For
 * parameter changes, a queue is claimed by id, receives a value, and stays in use until the list
 * is cleared.
 */
#include "hosting/vst3/CQuorvelVST3HostObjects.h"

#include <algorithm>
#include <cstring>

#include "hosting/vst3/Vst3Support.h"

using namespace Vst3;

namespace {

// Each host object answers its own interface only.
template <typename I>
tresult AnswerOwnInterface(I* self, const TUID iid, const Uid& own, void** obj)
{
    if (UidEquals(iid, own)) {
        // The reference is taken for the caller, who has to release it.
        self->addRef();
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    // The out pointer is already null here, so a caller that ignores the result does not keep an
    // old pointer.
    return kNoInterface;
}

}  // namespace

// --- Attribute list -------------------------------------------------------------------

tresult CQuorvelVST3HostAttributeList::queryInterface(const TUID iid, void** obj)
{
    return AnswerOwnInterface(this, iid, kIAttributeListIid, obj);
}

uint32 CQuorvelVST3HostAttributeList::addRef() { return ++m_iReferences; }

uint32 CQuorvelVST3HostAttributeList::release()
{
    // The count is kept in a local because the member is gone once the object has deleted itself.
    // The atomic decrement lets exactly one caller see 0.
    const uint32 left = --m_iReferences;
    if (left == 0)
        delete this;
    return left;
}

// Gives null in three cases: a null id, an id that was not set, and a value of another kind, since
// get_if yields null when the variant holds a different type. The pointer leads into the map and
// holds until that id is set again.
template <typename T>
const T* CQuorvelVST3HostAttributeList::Find(AttrID id) const
{
    if (id == nullptr)
        return nullptr;
    auto found = m_Values.find(id);
    return found == m_Values.end() ? nullptr : std::get_if<T>(&found->second);
}

// T has to be one of the variant's types. There is one entry per id whatever its kind, so setting
// "x" as an integer and then as a float leaves only the float.
template <typename T>
tresult CQuorvelVST3HostAttributeList::Set(AttrID id, T value)
{
    if (id == nullptr)
        return kInvalidArgument;
    m_Values[id] = std::move(value);
    return kResultOk;
}

// On failure the caller's variable keeps its former value, so a default put there beforehand
// survives.
template <typename T>
tresult CQuorvelVST3HostAttributeList::Get(AttrID id, T& value) const
{
    const T* stored = Find<T>(id);
    if (stored == nullptr)
        return kResultFalse;
    value = *stored;
    return kResultOk;
}

tresult CQuorvelVST3HostAttributeList::setInt(AttrID id, int64 value) { return Set(id, value); }
tresult CQuorvelVST3HostAttributeList::getInt(AttrID id, int64& value) { return Get(id, value); }
tresult CQuorvelVST3HostAttributeList::setFloat(AttrID id, double value) { return Set(id, value); }
tresult CQuorvelVST3HostAttributeList::getFloat(AttrID id, double& value) { return Get(id, value); }

tresult CQuorvelVST3HostAttributeList::setString(AttrID id, const TChar* string)
{
    // Stored as UTF-8 and converted back on reading; this also keeps strings apart from binary
    // values, which are vectors.
    return Set(id, Utf16ToUtf8(string));
}

// The size is in bytes while the text is counted in 16-bit units. A buffer of 8 bytes holds 4
// units: "abc" needs 3 + 1 and is written, "abcd" needs 5 and leaves the buffer as it was. The
// result tells that the string exists, not that it was copied.
tresult CQuorvelVST3HostAttributeList::getString(AttrID id, TChar* string, uint32 sizeInBytes)
{
    const std::string* stored = Find<std::string>(id);
    if (stored == nullptr)
        return kResultFalse;
    const std::u16string text = Utf8ToUtf16(*stored);
    // Written only when the text and its terminator fit.
    if (string != nullptr && text.size() + 1 <= sizeInBytes / 2) {
        std::copy(text.begin(), text.end(), string);
        string[text.size()] = 0;
    }
    return kResultOk;
}

tresult CQuorvelVST3HostAttributeList::setBinary(AttrID id, const void* data, uint32 sizeInBytes)
{
    // A null pointer is accepted with size 0, which stores an empty value.
    if (data == nullptr && sizeInBytes > 0)
        return kInvalidArgument;
    const char* bytes = static_cast<const char*>(data);
    return Set(id, std::vector<char>(bytes, bytes + sizeInBytes));
}

// Hands out the list's own bytes, not a copy: the pointer holds until the id is set again or the
// list is destroyed.
tresult CQuorvelVST3HostAttributeList::getBinary(AttrID id, const void*& data, uint32& sizeInBytes)
{
    const std::vector<char>* stored = Find<std::vector<char>>(id);
    if (stored == nullptr)
        return kResultFalse;
    data = stored->data();
    sizeInBytes = static_cast<uint32>(stored->size());
    return kResultOk;
}

// --- Message -----------------------------------------------------------------------------

CQuorvelVST3HostMessage::CQuorvelVST3HostMessage() : m_pAttributes(new CQuorvelVST3HostAttributeList()) {}

// Deletes the list directly instead of releasing it, so the list ends with its message.
CQuorvelVST3HostMessage::~CQuorvelVST3HostMessage() { delete m_pAttributes; }

tresult CQuorvelVST3HostMessage::queryInterface(const TUID iid, void** obj)
{
    return AnswerOwnInterface(this, iid, kIMessageIid, obj);
}

uint32 CQuorvelVST3HostMessage::addRef() { return ++m_iReferences; }

uint32 CQuorvelVST3HostMessage::release()
{
    const uint32 left = --m_iReferences;
    if (left == 0)
        delete this;
    return left;
}

// --- Parameter queues ----------------------------------------------------------------------

tresult CQuorvelVST3HostParamValueQueue::queryInterface(const TUID iid, void** obj)
{
    return AnswerOwnInterface(this, iid, kIParamValueQueueIid, obj);
}

tresult CQuorvelVST3HostParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value)
{
    // There is one point, at index 0, and its offset is given as 0, the start of the block. After
    // a Reset without a new point the value read is -1.
    if (index != 0)
        return kNotImplemented;
    sampleOffset = 0;
    value = m_dValue;
    return kResultOk;
}

tresult CQuorvelVST3HostParamValueQueue::addPoint(int32, ParamValue value, int32& index)
{
    m_dValue = value;
    index = 0;
    return kResultOk;
}

tresult CQuorvelVST3HostParameterChanges::queryInterface(const TUID iid, void** obj)
{
    return AnswerOwnInterface(this, iid, kIParameterChangesIid, obj);
}

IParamValueQueue* CQuorvelVST3HostParameterChanges::getParameterData(int32 index)
{
    // Checked against the queues in use, not the capacity, so leftovers from an earlier block are
    // not handed out. The sign test comes first because the cast would turn -1 into a huge number.
    if (index < 0 || static_cast<uint64>(index) >= m_iCount)
        return nullptr;
    return &m_vQueues[static_cast<size_t>(index)];
}

IParamValueQueue* CQuorvelVST3HostParameterChanges::addParameterData(const ParamID& id, int32& index)
{
    // An id has at most one queue per block. Asking again returns the same queue and index, but
    // with its earlier value reset.
    for (uint64 i = 0; i < m_iCount; ++i) {
        CQuorvelVST3HostParamValueQueue& queue = m_vQueues[static_cast<size_t>(i)];
        if (queue.getParameterId() == id) {
            queue.Reset(id);
            index = static_cast<int32>(i);
            return &queue;
        }
    }
    // When the queues run out, the index is left alone and nothing grows: growing the vector would
    // move queues that the plug-in may still point to.
    if (m_iCount >= m_vQueues.size())
        return nullptr;
    CQuorvelVST3HostParamValueQueue& queue = m_vQueues[static_cast<size_t>(m_iCount)];
    queue.Reset(id);
    index = static_cast<int32>(m_iCount);
    ++m_iCount;
    return &queue;
}

// --- Host application -----------------------------------------------------------------------

tresult CreateHostInstance(const char* cid, const char* iid, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;
    *obj = nullptr;
    // The out pointer is cleared before this check, so a refused request leaves null.
    if (cid == nullptr || iid == nullptr || !UidEquals(cid, iid))
        return kInvalidArgument;
    // The cast to the interface comes before the conversion to void*, so the address is the one a
    // caller gets right when casting back. The new object's single reference belongs to the
    // caller.
    if (UidEquals(iid, kIMessageIid)) {
        *obj = static_cast<IMessage*>(new CQuorvelVST3HostMessage());
        return kResultOk;
    }
    if (UidEquals(iid, kIAttributeListIid)) {
        *obj = static_cast<IAttributeList*>(new CQuorvelVST3HostAttributeList());
        return kResultOk;
    }
    return kNotImplemented;
}
