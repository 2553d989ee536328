#pragma once
// Carries the follow-ups of a model change made off the main-queue thread (a
// host's setParameter on its audio thread, above all) to the main queue.
//
// The poster only ORs bits into two atomics: no lock, no allocation, no
// observer and no timer work on its thread. A run-loop timer on the main queue
// collects the bits every period and hands them to the model, which notifies
// its observers and arms its debounce timers there. Posts made between two
// collections merge, which is what the follow-ups want: one notification per
// change kind and one trigger per timer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/IQuorvelOSAPIProvider.h"

class CQuorvelChangeRelay
{
public:
    // Timer bits.
    enum : std::uint32_t {
        kPresetModifiedDue = 1,
        kUndoSnapshotDue = 2,
    };

    // Called on the main queue with the bits collected since the last call;
    // never with both zero.
    using Deliver = std::function<void(std::uint32_t uChangeBits, std::uint32_t uTimerBits)>;

    // How often the main queue looks for posted bits. Observers (displays,
    // the controller's mapping) see a change from the audio thread this late
    // at most; the preset-modified check waits 500 ms after it anyway.
    static constexpr std::int32_t kPeriodMs = 25;

    // Starts the collecting timer; construct it on a thread that may allocate.
    explicit CQuorvelChangeRelay(Deliver fnDeliver, std::int32_t iPeriodMs = kPeriodMs);
    // Stops the timer and waits for a collection running on another thread;
    // never call it while holding a lock that the delivery takes.
    ~CQuorvelChangeRelay();
    // What the destructor does, ahead of it: after Stop() no delivery runs or
    // starts, so the owner may drop its pointer without a delivery reading it.
    void Stop();
    CQuorvelChangeRelay(const CQuorvelChangeRelay&) = delete;
    CQuorvelChangeRelay& operator=(const CQuorvelChangeRelay&) = delete;

    // Any thread, wait-free.
    void Post(std::uint32_t uChangeBits, std::uint32_t uTimerBits)
    {
        if (uChangeBits != 0)
            m_uChangeBits.fetch_or(uChangeBits, std::memory_order_release);
        if (uTimerBits != 0)
            m_uTimerBits.fetch_or(uTimerBits, std::memory_order_release);
    }

    // Collects and delivers now; true when there was something. Called by the
    // timer once the relay is open; the model calls it too before work that
    // must see every change.
    bool Collect();

    // The timer delivers only while the relay is open: an owner opens it once
    // it is completely built and closes it before its destruction starts, so
    // that no delivery meets a half-built or half-destroyed owner. Posts made
    // while it is closed wait (or, after closing, are never delivered).
    void Open() { m_bOpen.store(true, std::memory_order_release); }
    void Close() { m_bOpen.store(false, std::memory_order_release); }
    bool IsOpen() const { return m_bOpen.load(std::memory_order_acquire); }

    bool HasPending() const
    {
        return m_uChangeBits.load(std::memory_order_acquire) != 0 ||
               m_uTimerBits.load(std::memory_order_acquire) != 0;
    }

    // Whether a change made on the calling thread must go through the relay:
    // every thread but the main-queue thread, as the timer last saw it (a
    // lock-free test, unlike asking the main queue). Until the timer's first
    // turn every thread relays.
    bool MustRelay() const
    {
        return m_MainQueueThread.load(std::memory_order_relaxed) != std::this_thread::get_id();
    }

private:
    static void OnTick(void* pRelay);

    std::atomic<std::uint32_t> m_uChangeBits{0};
    std::atomic<std::uint32_t> m_uTimerBits{0};
    std::atomic<std::thread::id> m_MainQueueThread{};
    std::atomic<bool> m_bOpen{false};
    const Deliver m_fnDeliver;
    QuorvelTimerTarget m_TickTarget;
    QuorvelTimer* m_hTimer = nullptr;
};
