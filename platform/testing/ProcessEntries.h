#pragma once
// Counting this process's threads and open descriptors in tests. A join
// returns before the kernel drops the thread from /proc/self/task, so on a
// crowded machine a count taken just after a join may still hold it: these
// helpers wait (bounded) for the kernel to catch up.

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

namespace quorvel_testing {

inline size_t EntriesOf(const char* folder)
{
    size_t count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(dir);
    }
    return count;
}

// Runs one thread to its end, including the kernel's record of it. The
// first thread a process creates may start a sanitizer runtime's own
// thread: call this before taking a baseline.
inline void RunOneThreadToItsEnd()
{
    std::atomic<long> tid{0};
    std::thread([&tid] { tid = ::syscall(SYS_gettid); }).join();
    const std::string path = "/proc/self/task/" + std::to_string(tid.load());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::access(path.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The thread count once it has come down to `expected` (waits up to ten
// seconds for threads already joined to leave the kernel's list).
inline size_t ThreadsOnceSettled(size_t expected)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t count = EntriesOf("/proc/self/task");
    while (count > expected && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = EntriesOf("/proc/self/task");
    }
    return count;
}

}  // namespace quorvel_testing
