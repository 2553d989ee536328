#pragma once

#include <cstdint>
#include <vector>

class CQuorvelController;

// Keeps the list of controllers in registration order. No lock: controllers
// come and go on one thread at a time (the host's main thread).
class CQuorvelControllable
{
public:
    CQuorvelControllable() = default;
    CQuorvelControllable(const CQuorvelControllable&) = delete;
    CQuorvelControllable& operator=(const CQuorvelControllable&) = delete;
    // Removes the controllers one by one.
    virtual ~CQuorvelControllable();

    virtual bool AddController(CQuorvelController* pController);
    virtual bool RemoveController(CQuorvelController* pController);
    virtual void BeginParameterEdit(std::int32_t iIndex) = 0;

private:
    std::vector<CQuorvelController*> m_vControllers;
};
