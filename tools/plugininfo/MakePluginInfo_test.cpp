// The bundle build writes Resources/PluginInfo.qpi with the module's own
// identity, and the reader accepts it.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "state/PluginInfoFile.h"

TEST(MakePluginInfo, BundleCarriesAReadableInformationFile)
{
    const PluginInformationFile info =
        ReadPluginInformation(std::string(QUORVEL_FIXTURE_BUNDLE) + "/Contents/Resources/" + kPluginInfoFileName);
    ASSERT_TRUE(info.success);
    EXPECT_EQ(info.metadata.id, "wheg");
    EXPECT_EQ(info.metadata.name, "Pultavo 1 KRV Mosk Tev Comp");
    EXPECT_EQ(info.metadata.version, "2.6.10");
    EXPECT_EQ(info.metadata.revision, "2.6.10 (b128304 311459ba)");
    EXPECT_EQ(info.metadata.format, 0);
    EXPECT_EQ(info.metadata.projectName, "KestravinLabsComp");
    EXPECT_EQ(info.metadata.buildNumber, "128304");
    EXPECT_EQ(info.metadata.hash, "311459ba");
    EXPECT_TRUE(info.dependants.empty());
}

// A write that fails when the file is flushed (a full disk) is a failed run:
// no half-written file takes the target's name.
TEST(MakePluginInfo, AWriteFailureFailsTheRunAndLeavesNoFile)
{
    const std::string output = ::testing::TempDir() + "MakePluginInfo_" + std::to_string(::getpid()) + ".qpi";
    std::remove(output.c_str());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Every write to a file fails as on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::execl(QUORVEL_MAKE_PLUGIN_INFO, QUORVEL_MAKE_PLUGIN_INFO, "KestravinLabsComp", output.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(WEXITSTATUS(status), 127);
    std::ifstream written(output);
    EXPECT_FALSE(written.good());
    std::remove(output.c_str());
    std::remove((output + ".tmp").c_str());
}
