/*
 * Declares two families of objects with different lifetimes. Attribute lists and messages live on
 * the heap, count references atomically and end with their last release. Queues and their change
 * list ignore reference counting, because the host holds them and refills them for each block. The
 * change list needs its capacity set before a queue can be claimed; after that, clearing it starts
 * a new block.
 */
#pragma once
// The objects a VST 3 plug-in receives from its host: attribute lists and
// messages (reference counted), and the one-point parameter queues with the
// list that holds them (owned by the host, reused block after block).

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "hosting/vst3/Vst3Abi.h"

// Stores values by name and remembers their kind: reading one as another kind fails instead of
// converting. The map itself has no lock; only the reference count is atomic.
class CQuorvelVST3HostAttributeList : public Vst3::IAttributeList
{
public:
    CQuorvelVST3HostAttributeList() = default;
    virtual ~CQuorvelVST3HostAttributeList() = default;

    Vst3::tresult queryInterface(const Vst3::TUID iid, void** obj) override;
    Vst3::uint32 addRef() override;
    Vst3::uint32 release() override;
    Vst3::tresult setInt(Vst3::AttrID id, Vst3::int64 value) override;
    Vst3::tresult getInt(Vst3::AttrID id, Vst3::int64& value) override;
    Vst3::tresult setFloat(Vst3::AttrID id, double value) override;
    Vst3::tresult getFloat(Vst3::AttrID id, double& value) override;
    Vst3::tresult setString(Vst3::AttrID id, const Vst3::TChar* string) override;
    Vst3::tresult getString(Vst3::AttrID id, Vst3::TChar* string, Vst3::uint32 sizeInBytes) override;
    Vst3::tresult setBinary(Vst3::AttrID id, const void* data, Vst3::uint32 sizeInBytes) override;
    Vst3::tresult getBinary(Vst3::AttrID id, const void*& data, Vst3::uint32& sizeInBytes) override;

private:
    // Integer, float, UTF-8 string, bytes: tags 0 to 3.
    using Value = std::variant<Vst3::int64, double, std::string, std::vector<char>>;
    template <typename T>
    const T* Find(Vst3::AttrID id) const;
    template <typename T>
    Vst3::tresult Set(Vst3::AttrID id, T value);
    template <typename T>
    Vst3::tresult Get(Vst3::AttrID id, T& value) const;

    // Starts at 1 for whoever created the object, so a new object needs no addRef before it is
    // handed over.
    std::atomic<Vst3::uint32> m_iReferences{1};
    // Keyed by a copy of the id's characters, so the caller's id string need not outlive the call.
    std::map<std::string, Value> m_Values;
};

// Carries an id and one attribute list, which exists from construction on, so getAttributes() does
// not return null.
class CQuorvelVST3HostMessage : public Vst3::IMessage
{
public:
    CQuorvelVST3HostMessage();
    virtual ~CQuorvelVST3HostMessage();

    Vst3::tresult queryInterface(const Vst3::TUID iid, void** obj) override;
    Vst3::uint32 addRef() override;
    Vst3::uint32 release() override;
    // Points into the stored id, so it holds only until the next setMessageID or the end of the
    // message.
    Vst3::FIDString getMessageID() override { return m_sId.c_str(); }
    // Null becomes an empty id, because a std::string cannot be assigned from a null pointer.
    void setMessageID(Vst3::FIDString id) override { m_sId = id != nullptr ? id : ""; }
    // Lent without an addRef: the caller does not release it and uses it only while the message
    // lives.
    Vst3::IAttributeList* getAttributes() override { return m_pAttributes; }

private:
    std::atomic<Vst3::uint32> m_iReferences{1};
    std::string m_sId;
    CQuorvelVST3HostAttributeList* m_pAttributes;
};

// Holds a single value for one parameter and one block; a later point overwrites the earlier one.
class CQuorvelVST3HostParamValueQueue : public Vst3::IParamValueQueue
{
public:
    Vst3::tresult queryInterface(const Vst3::TUID iid, void** obj) override;
    // A constant, as the queue is an element of a vector: a plug-in's release must not delete it.
    Vst3::uint32 addRef() override { return 1; }
    Vst3::uint32 release() override { return 1; }
    Vst3::ParamID getParameterId() override { return m_iId; }
    // Stays 1 even right after Reset, when the value is still the -1 marker.
    Vst3::int32 getPointCount() override { return 1; }
    Vst3::tresult getPoint(Vst3::int32 index, Vst3::int32& sampleOffset, Vst3::ParamValue& value) override;
    Vst3::tresult addPoint(Vst3::int32 sampleOffset, Vst3::ParamValue value, Vst3::int32& index) override;

    // Makes a reused queue forget its last block; the value falls back to -1, outside the 0 to 1
    // range of normalized VST 3 values.
    void Reset(Vst3::ParamID id)
    {
        m_iId = id;
        m_dValue = -1.0;
    }
    // Lets the host read the value directly; -1 tells it that the queue was claimed but got no
    // point.
    Vst3::ParamValue Value() const { return m_dValue; }

private:
    Vst3::ParamID m_iId = static_cast<Vst3::ParamID>(-1);
    Vst3::ParamValue m_dValue = -1.0;  // -1: no point yet
};

// Only the first m_iCount queues belong to the current block. The rest are spare and may hold old
// values, which are reset when they are claimed.
class CQuorvelVST3HostParameterChanges : public Vst3::IParameterChanges
{
public:
    Vst3::tresult queryInterface(const Vst3::TUID iid, void** obj) override;
    Vst3::uint32 addRef() override { return 1; }
    Vst3::uint32 release() override { return 1; }
    Vst3::int32 getParameterCount() override { return static_cast<Vst3::int32>(m_iCount); }
    Vst3::IParamValueQueue* getParameterData(Vst3::int32 index) override;
    Vst3::IParamValueQueue* addParameterData(const Vst3::ParamID& id, Vst3::int32& index) override;

    // Sized to the plug-in's parameters at load; allocates nothing afterwards.
    void SetCapacity(size_t capacity) { m_vQueues.assign(capacity, CQuorvelVST3HostParamValueQueue()); }
    // Drops the count and keeps the queues, so starting a new block costs no memory work and the
    // next claim gets the first queue again.
    void Clear() { m_iCount = 0; }

private:
    Vst3::uint64 m_iCount = 0;
    // Queues are handed out as pointers into this vector, so setting the capacity anew makes
    // earlier ones stale.
    std::vector<CQuorvelVST3HostParamValueQueue> m_vQueues;
};

// IHostApplication::createInstance: a message or an attribute list for a class
// ID equal to its interface ID.
Vst3::tresult CreateHostInstance(const char* cid, const char* iid, void** obj);
