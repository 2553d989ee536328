// The companion client in the five bundles. Shipped, a bundle loaded,
// processing and closed adds no thread and no socket. In the switched-on
// tree each dials the loopback server its preferences file names under
// TCP_PORT_NR, sends its description there, and closing the effect closes the
// connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>
#include <string>

#include "engine/QuorvelEngineConfig.h"
#include "platform/testing/ProcessEntries.h"
#include "tools/testhost/FakeVstHost.h"

namespace {

// Looks at the companion client from outside: one test counts the process's threads and
// descriptors around each bundle's life, the other plays the server. QUORVEL_SWITCHED_ON decides
// which of them runs, and the other skips itself. The server has to listen first, since its port
// is written to the preferences files, and those must exist before a bundle loads. Each bundle
// then goes through Accept, ReadUntilFound, Close and ReadUntilClosed on one connection before the
// next is loaded.
constexpr const char* kProductNames[] = {"Pultavo 1 KRV Mosk Tev Comp", "Pultavo 1 KRV Mosk Tev Deesser",
                                         "Pultavo 1 KRV Mosk Tev EQ", "Pultavo 1 KRV Mosk Tev Output",
                                         "Pultavo 1 KRV Mosk Tev Input"};

// A listening socket on 127.0.0.1 at a port the system picks.
struct LoopbackServer {
    // port stays 0 if a step fails, which the test checks before it goes on; a listener that was
    // opened is still closed by the destructor.
    LoopbackServer() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        // The zero port in address asks the kernel for a free one, and getsockname writes the
        // choice back, so it has to follow bind.
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~LoopbackServer() {
        if (listener >= 0)
            ::close(listener);
    }
    // The next connection, or -1 after `seconds`.
    int Accept(int seconds) {
        // Polling first keeps accept from blocking for good when no client dials. The descriptor
        // returned belongs to the caller.
        pollfd wait{listener, POLLIN, 0};
        if (::poll(&wait, 1, seconds * 1000) != 1)
            return -1;
        return ::accept(listener, nullptr, nullptr);
    }
    int listener = -1;
    int port = 0;
};

// Reads what the peer sends until it closes its end (true) or `seconds` pass.
bool ReadUntilClosed(int socket, int seconds, std::string& bytes) {
    char buffer[65536];
    // The limit is counted in rounds of up to 100 ms, 100 of them for 10 seconds, and a round that
    // brings data uses one up too.
    for (int round = 0; round < seconds * 10; ++round) {
        pollfd wait{socket, POLLIN, 0};
        if (::poll(&wait, 1, 100) != 1)
            continue;
        const ssize_t received = ::recv(socket, buffer, sizeof(buffer), 0);
        // Zero bytes mean that the peer closed its end in order; an error such as a reset gives
        // false.
        if (received == 0)
            return true;
        if (received < 0)
            return false;
        bytes.append(buffer, static_cast<size_t>(received));
    }
    return false;
}

// Reads until `text` has arrived (true) or `seconds` pass.
bool ReadUntilFound(int socket, int seconds, const std::string& text, std::string& bytes) {
    char buffer[65536];
    // The search covers all bytes gathered so far, because the text may arrive split over two
    // reads.
    for (int round = 0; round < seconds * 10 && bytes.find(text) == std::string::npos; ++round) {
        pollfd wait{socket, POLLIN, 0};
        if (::poll(&wait, 1, 100) != 1)
            continue;
        const ssize_t received = ::recv(socket, buffer, sizeof(buffer), 0);
        if (received <= 0)
            return false;
        bytes.append(buffer, static_cast<size_t>(received));
    }
    return bytes.find(text) != std::string::npos;
}

using quorvel_testing::EntriesOf;

}  // namespace

TEST(BundlesCompanionSwitched, ShippedBundlesAddNoThreadNorSocket)
{
#if QUORVEL_SWITCHED_ON
    GTEST_SKIP() << "the switched-on tree makes a client";
#endif
    std::stringstream dirs(QUORVEL_BUNDLE_DIRS);
    std::string dir;
    quorvel_testing::RunOneThreadToItsEnd();  // a sanitizer's own thread starts at the first
    while (std::getline(dirs, dir, '|')) {
        SCOPED_TRACE(dir);
        // A fresh baseline for each bundle, so what an earlier one left behind is not charged to
        // the next.
        const size_t threads = EntriesOf("/proc/self/task");
        const size_t descriptors = EntriesOf("/proc/self/fd");
        {
            QuorvelTest::FakeVstHost host;
            ASSERT_TRUE(host.Load(dir)) << host.Error();
            Vst2::AEffect* e = host.Create();
            ASSERT_NE(e, nullptr);
            host.Dispatch(e, Vst2::effSetSampleRate, 0, 0, nullptr, 48000.0f);
            host.Dispatch(e, Vst2::effSetBlockSize, 0, 256);
            host.Dispatch(e, Vst2::effMainsChanged, 0, 1);
            // All channels share one buffer, as no sample is checked; the minimum of 1 keeps the
            // pointer lists from being empty.
            std::vector<float> in(256, 0.1f), out(256);
            std::vector<float*> inputs(static_cast<size_t>(std::max(e->numInputs, 1)), in.data());
            std::vector<float*> outputs(static_cast<size_t>(std::max(e->numOutputs, 1)), out.data());
            for (int block = 0; block < 4; ++block)
                e->processReplacing(e, inputs.data(), outputs.data(), 256);
            host.Close(e);
        }
        EXPECT_LE(quorvel_testing::ThreadsOnceSettled(threads), threads);
        EXPECT_EQ(descriptors, EntriesOf("/proc/self/fd"));
    }
}

TEST(BundlesCompanionSwitched, EachBundleDialsThePortItsPreferencesNameAndClosesClean)
{
#if !QUORVEL_SWITCHED_ON
    GTEST_SKIP() << "the shipped bundles make no client";
#endif
    LoopbackServer server;
    ASSERT_GT(server.port, 0);
    std::string pattern = std::filesystem::temp_directory_path().string() + "/companion-XXXXXX";
    // mkdtemp replaces the six X in place, so root can be taken from pattern only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path root = pattern;
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    std::filesystem::create_directories(root / "config" / "Quorvel");
    // Every product gets the same port, and each temporary stream is closed by the end of its
    // statement, so the file is complete before a bundle loads.
    for (const char* product : kProductNames)
        std::ofstream(root / "config" / "Quorvel" / (std::string(product) + ".txt"))
            << R"({"AssetType": "QuorvelPreferencesFile", "FileFormatVersion": 1, "Preferences": {"TCP_PORT_NR": )"
            << server.port << "}}";

    std::stringstream dirs(QUORVEL_BUNDLE_DIRS);
    std::string dir;
    int iBundles = 0;
    while (std::getline(dirs, dir, '|')) {
        SCOPED_TRACE(dir);
        QuorvelTest::FakeVstHost host;
        ASSERT_TRUE(host.Load(dir)) << host.Error();
        Vst2::AEffect* e = host.Create();
        ASSERT_NE(e, nullptr);
        const int connection = server.Accept(10);
        ASSERT_GE(connection, 0) << "the client dials within its first connect ticks";
        // The description opens with the plug-in's metadata: its version
        // and revision texts among them.
        std::string bytes;
        EXPECT_TRUE(ReadUntilFound(connection, 10, "2.6.10 (b128304 311459ba)", bytes));
        host.Close(e);
        EXPECT_TRUE(ReadUntilClosed(connection, 10, bytes));
        ::close(connection);
        ++iBundles;
    }
    // Catches a short directory list; with an empty one the loop would check nothing and pass.
    EXPECT_EQ(iBundles, 5);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
