// The switched-on tree's companion client in the five bundles: each, loaded by
// the fake host, dials the loopback server its preferences file names under
// TCP_PORT_NR, and closing the effect closes the connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/QuorvelEngineConfig.h"
#include "tools/testhost/FakeVstHost.h"

namespace {

constexpr const char* kProductNames[] = {"Pultavo 1 KRV Mosk Tev Comp", "Pultavo 1 KRV Mosk Tev Deesser",
                                         "Pultavo 1 KRV Mosk Tev EQ", "Pultavo 1 KRV Mosk Tev Output",
                                         "Pultavo 1 KRV Mosk Tev Input"};

// A listening socket on 127.0.0.1 at a port the system picks.
struct LoopbackServer {
    LoopbackServer() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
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
        pollfd wait{listener, POLLIN, 0};
        if (::poll(&wait, 1, seconds * 1000) != 1)
            return -1;
        return ::accept(listener, nullptr, nullptr);
    }
    int listener = -1;
    int port = 0;
};

// True when the peer closes its end within `seconds`; bytes before that are
// read and dropped.
bool ClosedByPeer(int socket, int seconds) {
    char buffer[4096];
    for (int round = 0; round < seconds * 10; ++round) {
        pollfd wait{socket, POLLIN, 0};
        if (::poll(&wait, 1, 100) != 1)
            continue;
        const ssize_t received = ::recv(socket, buffer, sizeof(buffer), 0);
        if (received == 0)
            return true;
        if (received < 0)
            return false;
    }
    return false;
}

}  // namespace

TEST(BundlesCompanionSwitched, EachBundleDialsThePortItsPreferencesNameAndClosesClean)
{
#if !QUORVEL_SWITCHED_ON
    GTEST_SKIP() << "the shipped bundles make no client";
#endif
    LoopbackServer server;
    ASSERT_GT(server.port, 0);
    std::string pattern = std::filesystem::temp_directory_path().string() + "/companion-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path root = pattern;
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    std::filesystem::create_directories(root / "config" / "Quorvel");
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
        host.Close(e);
        EXPECT_TRUE(ClosedByPeer(connection, 10));
        ::close(connection);
        ++iBundles;
    }
    EXPECT_EQ(iBundles, 5);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
