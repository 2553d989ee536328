#pragma once

#include <cstdint>

class CQuorvelObservable;

// A party that watches an observable and hears of its changes as a 32-bit mask
// of change kinds.
class CQuorvelObserver
{
public:
    CQuorvelObserver() = default;
    CQuorvelObserver(const CQuorvelObserver&) = delete;
    CQuorvelObserver& operator=(const CQuorvelObserver&) = delete;
    // Leaves its observable when still attached.
    virtual ~CQuorvelObserver();

    virtual bool OnNotify(std::uint32_t uChangeMask) = 0;
    virtual void OnAttached(CQuorvelObservable* pObservable) {}
    virtual void OnDetached() {}

    // Stores the partner (without leaving a previous one), then calls
    // OnAttached, or OnDetached when pObservable is null.
    void SetObservable(CQuorvelObservable* pObservable);
    CQuorvelObservable* GetObservable() const { return m_pObservable; }

private:
    CQuorvelObservable* m_pObservable = nullptr;
};
