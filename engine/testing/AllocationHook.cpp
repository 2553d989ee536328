/*
 * Replaces the global allocation functions with versions that tick a counter belonging to the
 * calling thread while it is armed, then pass the request on. Arming clears the counter and
 * disarming returns it.
 */
#include "engine/testing/AllocationHook.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer runtimes bring their own malloc, so only the operators are replaced there.
#define QUORVEL_HOOK_MALLOC 0
#else
#define QUORVEL_HOOK_MALLOC 1
#endif

namespace
{
// Per thread, so allocations made by other threads do not disturb a measurement.
thread_local bool t_bArmed = false;
thread_local int t_iCalls = 0;

inline void Note()
{
    if (t_bArmed)
        ++t_iCalls;
}
} // namespace

namespace quorvel_test
{

void ArmAllocationHook()
{
    t_iCalls = 0;
    t_bArmed = true;
}

int DisarmAllocationHook()
{
    t_bArmed = false;
    return t_iCalls;
}

} // namespace quorvel_test

#if QUORVEL_HOOK_MALLOC
// The C library's own entry points; calling malloc from its replacement would recurse.
extern "C" void* __libc_malloc(size_t);
extern "C" void __libc_free(void*);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

extern "C" void* malloc(size_t n)
{
    Note();
    return __libc_malloc(n);
}
extern "C" void free(void* p)
{
    // Freeing null releases nothing and is not counted.
    if (p != nullptr)
        Note();
    __libc_free(p);
}
extern "C" void* calloc(size_t n, size_t m)
{
    Note();
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n)
{
    Note();
    return __libc_realloc(p, n);
}
#endif

void* operator new(size_t n)
{
    Note();
    // A zero-byte request asks for one byte, so a null result can only mean failure.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n)
{
    return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    Note();
    return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept
{
    return operator new(n, std::nothrow);
}
void operator delete(void* p) noexcept
{
    if (p != nullptr)
        Note();
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    operator delete(p);
}
void operator delete(void* p, size_t) noexcept
{
    operator delete(p);
}
void operator delete[](void* p, size_t) noexcept
{
    operator delete(p);
}
