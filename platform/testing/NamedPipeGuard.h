#pragma once
// For tests of readers that must not wait on a named pipe: runs the reader on
// a thread and reports whether it ended by itself within a few seconds. When
// it did not, the pipes' writing ends are opened until it ends, so that a
// reader waiting on one is let go and the test fails instead of hanging.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace QuorvelTest {

inline bool EndsWithoutWaitingOnPipes(const std::function<void()>& reader, const std::vector<std::string>& pipes)
{
    std::atomic<bool> done{false};
    std::thread thread([&] {
        reader();
        done.store(true);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool ended = done.load();
    while (!done.load()) {
        for (const std::string& path : pipes) {
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread.join();
    return ended;
}

}  // namespace QuorvelTest
