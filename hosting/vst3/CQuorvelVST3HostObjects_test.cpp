/*
 * Checks the host objects directly, without a plug-in. The tests follow the contracts a plug-in
 * relies on: a value's kind is kept, failed reads leave outputs alone, queues are reused up to a
 * fixed capacity, and reference counts end at 0. Counted objects are made on the heap and ended
 * through release, while queues and change lists are plain locals.
 */
#include "hosting/vst3/CQuorvelVST3HostObjects.h"

#include <gtest/gtest.h>

#include "hosting/vst3/Vst3Support.h"

using namespace Vst3;

TEST(CQuorvelVST3HostAttributeList, ValuesKeepTheirKind)
{
    auto* list = new CQuorvelVST3HostAttributeList();
    EXPECT_EQ(list->setInt("x", 42), kResultOk);
    // A marker value: the failed read below has to leave it unchanged.
    double d = 7.5;
    EXPECT_EQ(list->getFloat("x", d), kResultFalse);
    EXPECT_EQ(d, 7.5);
    int64 i = 0;
    EXPECT_EQ(list->getInt("x", i), kResultOk);
    EXPECT_EQ(i, 42);
    // Writing the same id as a float replaces the integer, so the integer read further down fails.
    EXPECT_EQ(list->setFloat("x", 0.25), kResultOk);
    EXPECT_EQ(list->getFloat("x", d), kResultOk);
    EXPECT_EQ(d, 0.25);
    EXPECT_EQ(list->getInt("x", i), kResultFalse);
    EXPECT_EQ(list->getInt("absent", i), kResultFalse);

    // Three characters and the terminator fit 8 bytes; four do not.
    EXPECT_EQ(list->setString("three", u"abc"), kResultOk);
    EXPECT_EQ(list->setString("four", u"abcd"), kResultOk);
    // No terminator to begin with, so the comparison with "abc" holds only if getString writes
    // one.
    TChar buffer[4] = {u'z', u'z', u'z', u'z'};
    EXPECT_EQ(list->getString("three", buffer, 8), kResultOk);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    TChar untouched[4] = {u'z', u'z', u'z', u'z'};
    // The string exists, so the result is kResultOk although 5 units do not fit into 4; the first
    // and last characters show that nothing was written.
    EXPECT_EQ(list->getString("four", untouched, 8), kResultOk);
    EXPECT_EQ(untouched[0], u'z');
    EXPECT_EQ(untouched[3], u'z');
    // "x" holds a float by now, so reading it as a string fails like a missing id.
    EXPECT_EQ(list->getString("x", buffer, 8), kResultFalse);

    EXPECT_EQ(list->setBinary("empty", nullptr, 0), kResultOk);
    const void* data = &d;
    // A marker that the empty value has to overwrite with 0.
    uint32 size = 99;
    EXPECT_EQ(list->getBinary("empty", data, size), kResultOk);
    EXPECT_EQ(size, 0u);
    const char bytes[3] = {1, 2, 3};
    EXPECT_EQ(list->setBinary("bytes", bytes, 3), kResultOk);
    EXPECT_EQ(list->getBinary("bytes", data, size), kResultOk);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(static_cast<const char*>(data)[2], 3);

    void* other = nullptr;
    // Even the base interface is refused, and the out pointer is set to null.
    EXPECT_EQ(list->queryInterface(kFUnknownIid.bytes, &other), kNoInterface);
    EXPECT_EQ(other, nullptr);
    // The successful query adds a reference to the first one, so it takes two releases: the first
    // leaves 1, the second deletes the list.
    EXPECT_EQ(list->queryInterface(kIAttributeListIid.bytes, &other), kResultOk);
    EXPECT_EQ(list->release(), 1u);
    EXPECT_EQ(list->release(), 0u);
}

TEST(CQuorvelVST3HostParamValueQueue, HoldsOnePointThatALaterPointReplaces)
{
    CQuorvelVST3HostParamValueQueue queue;
    // A queue that was not claimed yet carries the id -1.
    EXPECT_EQ(queue.getParameterId(), static_cast<ParamID>(-1));
    int32 index = -1;
    // Both points report index 0, and the second replaces the first although its offset differs.
    EXPECT_EQ(queue.addPoint(10, 0.2, index), kResultOk);
    EXPECT_EQ(queue.addPoint(30, 0.6, index), kResultOk);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(queue.getPointCount(), 1);
    int32 offset = -1;
    double value = 0.0;
    EXPECT_EQ(queue.getPoint(0, offset, value), kResultOk);
    // Neither 10 nor 30 comes back: offsets are not kept.
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(value, 0.6);
    EXPECT_EQ(queue.getPoint(1, offset, value), kNotImplemented);
}

TEST(CQuorvelVST3HostParameterChanges, QueuesAreReusedAndRunOut)
{
    CQuorvelVST3HostParameterChanges changes;
    // Room for two parameters, so the third id below finds no queue.
    changes.SetCapacity(2);
    int32 index = -1;
    IParamValueQueue* first = changes.addParameterData(7, index);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(index, 0);
    // Gives the queue a value, so that the reset by the next claim of id 7 can be seen.
    first->addPoint(0, 0.9, index);
    IParamValueQueue* again = changes.addParameterData(7, index);
    EXPECT_EQ(again, first);
    EXPECT_EQ(index, 0);
    // The cast reaches Value(), which the interface lacks; -1 shows that the 0.9 is gone.
    EXPECT_EQ(static_cast<CQuorvelVST3HostParamValueQueue*>(again)->Value(), -1.0);
    EXPECT_EQ(changes.getParameterCount(), 1);
    EXPECT_NE(changes.addParameterData(8, index), nullptr);
    EXPECT_EQ(index, 1);
    // A marker showing that a failed claim does not touch the index.
    index = -5;
    EXPECT_EQ(changes.addParameterData(9, index), nullptr);
    EXPECT_EQ(index, -5);
    // Two queues are in use, so index 2 is the first one out of range.
    EXPECT_EQ(changes.getParameterData(2), nullptr);
    EXPECT_EQ(changes.getParameterData(-1), nullptr);
    changes.Clear();
    EXPECT_EQ(changes.getParameterCount(), 0);
    EXPECT_EQ(changes.getParameterData(0), nullptr);
    // Id 9 was refused before; after Clear it gets the very queue that id 7 had, so storage is
    // reused and not allocated again.
    EXPECT_EQ(changes.addParameterData(9, index), first);
}

TEST(CQuorvelVST3HostObjects, CreateInstanceMakesMessagesAndLists)
{
    // Not null on purpose, to show that a refused call clears it.
    void* obj = reinterpret_cast<void*>(1);
    // Both ids are known, but they differ, which is an invalid argument; the next call has equal
    // ids of a class the host does not make, which is reported as not implemented.
    EXPECT_EQ(CreateHostInstance(kIMessageIid.bytes, kIAttributeListIid.bytes, &obj), kInvalidArgument);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(CreateHostInstance(kIComponentIid.bytes, kIComponentIid.bytes, &obj), kNotImplemented);
    EXPECT_EQ(obj, nullptr);

    ASSERT_EQ(CreateHostInstance(kIMessageIid.bytes, kIMessageIid.bytes, &obj), kResultOk);
    auto* message = static_cast<IMessage*>(obj);
    // A new message has an empty id rather than a null one.
    EXPECT_STREQ(message->getMessageID(), "");
    message->setMessageID("ping");
    EXPECT_STREQ(message->getMessageID(), "ping");
    int64 value = 0;
    EXPECT_EQ(message->getAttributes()->getInt("anything", value), kResultFalse);
    message->getAttributes()->setInt("n", 3);
    // The message had only its creator's reference, so one release ends it together with its
    // attribute list.
    EXPECT_EQ(message->release(), 0u);

    ASSERT_EQ(CreateHostInstance(kIAttributeListIid.bytes, kIAttributeListIid.bytes, &obj), kResultOk);
    auto* list = static_cast<IAttributeList*>(obj);
    // The list came with one reference, so this makes 2, and two releases bring it to 0.
    EXPECT_EQ(list->addRef(), 2u);
    EXPECT_EQ(list->release(), 1u);
    EXPECT_EQ(list->release(), 0u);
}
