/*
 * Checks the observer list by comparing one shared log with the exact sequence of callbacks
 * expected. Observers write their name and the mask, and a hook lets a test call back into the
 * observable while a notification is running. The tests use a single thread, so such nested
 * notifications are dropped, not queued. The log is declared before the observers because an
 * observer that leaves at the end of a test still causes entries from those that remain. The last
 * test applies the same method to controllers.
 */
#include "core/CQuorvelControllable.h"
#include "core/CQuorvelController.h"
#include "core/CQuorvelObservable.h"
#include "core/CQuorvelObserver.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Records every callback into a shared log.
class LogObserver : public CQuorvelObserver
{
public:
    // The log is borrowed and has to outlive the observer; bAnswer is what OnNotify will return.
    LogObserver(std::string name, std::vector<std::string>* pLog, bool bAnswer = true)
        : m_Name(std::move(name)), m_pLog(pLog), m_bAnswer(bAnswer)
    {
    }

    bool OnNotify(std::uint32_t uMask) override
    {
        // Logged before the hook runs, so whatever the hook causes appears after the entry that
        // triggered it.
        m_pLog->push_back(m_Name + ":" + std::to_string(uMask));
        if (m_OnNotify)
            m_OnNotify(uMask);
        return m_bAnswer;
    }
    void OnAttached(CQuorvelObservable*) override { m_pLog->push_back(m_Name + " attached"); }
    void OnDetached() override { m_pLog->push_back(m_Name + " detached"); }

    // Empty unless a test sets it; calling an empty std::function would throw, hence the check in
    // OnNotify.
    std::function<void(std::uint32_t)> m_OnNotify;

private:
    std::string m_Name;
    std::vector<std::string>* m_pLog;
    bool m_bAnswer;
};

constexpr std::uint32_t kAll = 0xFFFFFFFFu;
// The log holds masks in decimal, so expected texts need this form and not the hexadecimal one.
const std::string kAllText = std::to_string(kAll);

TEST(Observable, NotifyWithoutObserversAnswersTrue)
{
    CQuorvelObservable observable;
    EXPECT_TRUE(observable.Notify(1));
}

TEST(Observable, OneFalseAnswerOfThreeStillCallsAll)
{
    std::vector<std::string> vLog;
    CQuorvelObservable observable;
    // The refusing observer stands in the middle: if delivery stopped at the first false, "c:4096"
    // would be missing from the log.
    LogObserver a("a", &vLog), b("b", &vLog, false), c("c", &vLog);
    observable.AddObserver(&a);
    observable.AddObserver(&b);
    observable.AddObserver(&c);
    vLog.clear();
    EXPECT_FALSE(observable.Notify(0x1000));
    EXPECT_EQ(vLog, (std::vector<std::string>{"a:4096", "b:4096", "c:4096"}));
}

TEST(Observable, AddAttachesThenNotifiesEveryoneWithAllBits)
{
    std::vector<std::string> vLog;
    CQuorvelObservable observable;
    LogObserver a("a", &vLog), b("b", &vLog);
    EXPECT_TRUE(observable.AddObserver(&a));
    EXPECT_TRUE(observable.AddObserver(&b));
    EXPECT_EQ(a.GetObservable(), &observable);
    // The attach entry precedes the broadcast, and the observer already listed hears the broadcast
    // for the newcomer too.
    EXPECT_EQ(vLog, (std::vector<std::string>{"a attached", "a:" + kAllText, "b attached",
                                              "a:" + kAllText, "b:" + kAllText}));
}

TEST(Observable, AddingTwiceListsOnceAndStillNotifies)
{
    std::vector<std::string> vLog;
    CQuorvelObservable observable;
    LogObserver a("a", &vLog);
    observable.AddObserver(&a);
    vLog.clear();
    // No second "a attached" appears, but the broadcast goes out although the list did not change.
    EXPECT_FALSE(observable.AddObserver(&a));
    EXPECT_EQ(vLog, (std::vector<std::string>{"a:" + kAllText}));
}

TEST(Observable, RemovingAnUnlistedObserverStillNotifies)
{
    std::vector<std::string> vLog;
    CQuorvelObservable observable;
    LogObserver a("a", &vLog), stranger("x", &vLog);
    observable.AddObserver(&a);
    vLog.clear();
    EXPECT_FALSE(observable.RemoveObserver(&stranger));
    // The stranger gets neither a detach call nor the broadcast; only the listed observer hears
    // it.
    EXPECT_EQ(vLog, (std::vector<std::string>{"a:" + kAllText}));
}

TEST(Observable, RemoveDetachesAndKeepsTheOthersInOrder)
{
    std::vector<std::string> vLog;
    CQuorvelObservable observable;
    LogObserver a("a", &vLog), b("b", &vLog), c("c", &vLog);
    for (auto* p : {&a, &b, &c})
        observable.AddObserver(p);
    vLog.clear();
    EXPECT_TRUE(observable.RemoveObserver(&b));
    EXPECT_EQ(b.GetObservable(), nullptr);
    observable.Notify(2);
    // The observer is detached and erased before the broadcast, so b logs its detachment but no
    // mask.
    EXPECT_EQ(vLog, (std::vector<std::string>{"b detached", "a:" + kAllText, "c:" + kAllText,
                                              "a:2", "c:2"}));
}

TEST(Observable, NotifyFromInsideOnNotifyIsDropped)
{
    std::vector<std::string> vLog;
    CQuorvelObservable observable;
    LogObserver a("a", &vLog), b("b", &vLog);
    observable.AddObserver(&a);
    observable.AddObserver(&b);
    // Starts as true, so a false afterwards proves that the inner call ran and was refused.
    bool bInner = true;
    a.m_OnNotify = [&](std::uint32_t uMask) {
        // The hook also runs for the broadcast sent when b leaves at the end of the test. Testing
        // the mask keeps it from touching bInner, whose lifetime is over by then.
        if (uMask == 1)
            bInner = observable.Notify(0x1000);
    };
    vLog.clear();
    EXPECT_TRUE(observable.Notify(1));
    EXPECT_FALSE(bInner);
    EXPECT_EQ(vLog, (std::vector<std::string>{"a:1", "b:1"})) << "never delivered, not even later";
    observable.Notify(3);
    EXPECT_EQ(vLog.back(), "b:3");
    // The four entries are a:1, b:1, a:3 and b:3; a late delivery of 0x1000 would add more.
    EXPECT_EQ(vLog.size(), 4u);
}

TEST(Observable, NotifyFromInsideOnAttachedIsDropped)
{
    std::vector<std::string> vLog;
    CQuorvelObservable observable;
    class AttachNotifier : public LogObserver
    {
    public:
        using LogObserver::LogObserver;
        // Runs while AddObserver holds the lock on this same thread, which is why Notify answers
        // false. It writes no log entry, so the log shows just the broadcast that follows.
        void OnAttached(CQuorvelObservable* pObservable) override { m_bInner = pObservable->Notify(7); }
        bool m_bInner = true;
    } a("a", &vLog);
    observable.AddObserver(&a);
    EXPECT_FALSE(a.m_bInner);
    EXPECT_EQ(vLog, (std::vector<std::string>{"a:" + kAllText}));
}

TEST(Observable, ObserverAddedDuringNotifyHearsItToo)
{
    std::vector<std::string> vLog;
    CQuorvelObservable observable;
    LogObserver a("a", &vLog), late("late", &vLog);
    observable.AddObserver(&a);
    a.m_OnNotify = [&](std::uint32_t uMask) {
        if (uMask == 1) {
            // The nested call skips the lock its own thread already holds. Delivery reads the list
            // length again after each observer, so the new one at index 1 still gets mask 1 in the
            // same pass.
            EXPECT_TRUE(observable.AddObserver(&late));  // must not hang
        }
    };
    vLog.clear();
    observable.Notify(1);
    EXPECT_EQ(vLog, (std::vector<std::string>{"a:1", "late attached", "late:1"}))
        << "the addition's own all-bits notification is nested, so dropped";
    EXPECT_EQ(late.GetObservable(), &observable);
}

TEST(Observable, DestroyedObserverLeavesItsObservable)
{
    std::vector<std::string> vLog;
    CQuorvelObservable observable;
    LogObserver a("a", &vLog);
    auto upB = std::make_unique<LogObserver>("b", &vLog);
    observable.AddObserver(&a);
    observable.AddObserver(upB.get());
    // The log is cleared after this, which discards the broadcast of the removal. Were the pointer
    // still listed, the next Notify would call a destroyed object.
    upB.reset();
    vLog.clear();
    observable.Notify(4);
    EXPECT_EQ(vLog, (std::vector<std::string>{"a:4"}));
}

TEST(Observable, DestroyedObservableDetachesEveryObserver)
{
    std::vector<std::string> vLog;
    LogObserver a("a", &vLog), b("b", &vLog);
    {
        // The inner scope ends the observable while the observers and the log still exist.
        CQuorvelObservable observable;
        observable.AddObserver(&a);
        observable.AddObserver(&b);
        vLog.clear();
    }
    EXPECT_EQ(a.GetObservable(), nullptr);
    EXPECT_EQ(b.GetObservable(), nullptr);
    // The observers go one by one from the front, so b still hears the broadcast for the removal
    // of a; after b nobody is left to hear one.
    EXPECT_EQ(vLog, (std::vector<std::string>{"a detached", "b:" + kAllText, "b detached"}));
}

class TestControllable : public CQuorvelControllable
{
public:
    void BeginParameterEdit(std::int32_t) override {}
};

class LogController : public CQuorvelController
{
public:
    // Entries carry no name, so the log shows the order and number of calls but not which
    // controller got them.
    explicit LogController(std::vector<std::string>* pLog) : m_pLog(pLog) {}
    void OnAttached(CQuorvelControllable*) override { m_pLog->push_back("attached"); }
    void OnDetached() override { m_pLog->push_back("detached"); }

private:
    std::vector<std::string>* m_pLog;
};

TEST(Controllable, AddRemoveAndTeardown)
{
    std::vector<std::string> vLog;
    LogController a(&vLog);
    auto upB = std::make_unique<LogController>(&vLog);
    {
        TestControllable controllable;
        EXPECT_TRUE(controllable.AddController(&a));
        // A second add is refused and attaches nothing, so the log holds one entry for each of the
        // two controllers.
        EXPECT_FALSE(controllable.AddController(&a));
        EXPECT_EQ(a.GetControllable(), &controllable);
        EXPECT_TRUE(controllable.AddController(upB.get()));
        upB.reset();  // leaves the list (its own OnDetached is gone by then)
        LogController stranger(&vLog);
        EXPECT_FALSE(controllable.RemoveController(&stranger));
        // Neither the destroyed controller nor the refused removal has added an entry.
        EXPECT_EQ(vLog, (std::vector<std::string>{"attached", "attached"}));
    }
    EXPECT_EQ(a.GetControllable(), nullptr);
    EXPECT_EQ(vLog, (std::vector<std::string>{"attached", "attached", "detached"}))
        << "teardown detached the one controller left";
}

}  // namespace
