#pragma once

// Counts heap allocations and frees made on the calling thread while armed.
// Linking AllocationHook.cpp into a test binary replaces the global
// operator new/delete (and, outside sanitizer builds, malloc/free).

namespace quorvel_test
{

void ArmAllocationHook();
// Disarms and returns the number of allocations and frees seen while armed.
int DisarmAllocationHook();

class ScopedAllocationCheck
{
public:
    ScopedAllocationCheck() { ArmAllocationHook(); }
    ~ScopedAllocationCheck()
    {
        if (!m_bTaken)
            DisarmAllocationHook();
    }
    int Calls()
    {
        m_bTaken = true;
        return DisarmAllocationHook();
    }

private:
    bool m_bTaken = false;
};

} // namespace quorvel_test
