// Stops and joins a test's audio thread on every way out of the test, a
// failed assertion's early return included: a joinable thread's destructor
// terminates, and the thread must not outlive what it runs.
#pragma once

#include <atomic>
#include <thread>

namespace hosting_test {

struct StopAndJoin {
    std::atomic<bool>& done;
    std::thread& thread;
    ~StopAndJoin()
    {
        done = true;
        if (thread.joinable())
            thread.join();
    }
};

}  // namespace hosting_test
