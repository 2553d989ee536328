#pragma once

class CQuorvelControllable;

// A party that drives a controllable (the preset manager, model filters).
class CQuorvelController
{
public:
    CQuorvelController() = default;
    CQuorvelController(const CQuorvelController&) = delete;
    CQuorvelController& operator=(const CQuorvelController&) = delete;
    // Leaves its controllable when still attached.
    virtual ~CQuorvelController();

    virtual void OnAttached(CQuorvelControllable* pControllable) {}
    virtual void OnDetached() {}

    // Stores the partner (without leaving a previous one), then calls
    // OnAttached, or OnDetached when pControllable is null.
    void SetControllable(CQuorvelControllable* pControllable);
    CQuorvelControllable* GetControllable() const { return m_pControllable; }

private:
    CQuorvelControllable* m_pControllable = nullptr;
};
