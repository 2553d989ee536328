/*
 * Checks a built plug-in bundle from the outside: what its library exports, what its folder holds,
 * and whether two copies can work in one process. The loading test gives each copy its own
 * FakeVstHost and creates two effects from each. Every effect processes a block before the first
 * one is closed, so all four are alive together.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "tools/testhost/FakeVstHost.h"

namespace fs = std::filesystem;

namespace {

const std::string kFixture = QUORVEL_FIXTURE_BUNDLE;

// Expects the effect to pass audio through bit for bit. The right channel is the left one negated,
// so swapped channels would fail from the second frame on; the first is zero in both.
void ProcessOnce(Vst2::AEffect* e) {
    float l[16], r[16], ol[16], orr[16];
    for (int i = 0; i < 16; ++i) {
        l[i] = 0.01f * static_cast<float>(i);
        r[i] = -l[i];
    }
    float* in[2] = {l, r};
    float* out[2] = {ol, orr};
    e->processReplacing(e, in, out, 16);
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(ol[i], l[i]);
        ASSERT_EQ(orr[i], r[i]);
    }
}

}  // namespace

TEST(Bundle, ExportsOnlyTheEntry) {
    std::string symbols = QuorvelTest::DefinedDynamicSymbols(QuorvelTest::BundleCodePath(kFixture));
    ASSERT_NE(symbols.find("VSTPluginMain"), std::string::npos) << symbols;
    // Every line is one symbol; the entry must be the only one.
    int lines = 0;
    // nm ends each symbol's line with a newline, so counting newlines counts symbols.
    for (char c : symbols)
        lines += c == '\n';
    EXPECT_EQ(lines, 1) << symbols;
}

TEST(Bundle, HasItsInfoAndResourcesFolders) {
    EXPECT_TRUE(fs::is_regular_file(kFixture + "/Contents/Info.plist"));
    EXPECT_TRUE(fs::is_directory(kFixture + "/Contents/Resources"));
}

TEST(Bundle, TwoCopiesLoadSideBySide) {
    // A second copy of the same bundle under another path: each carries its own
    // protobuf, and neither may disturb the other when both register.
    fs::path copy = fs::path(std::getenv("HOME")) / "elsewhere" / fs::path(kFixture).filename();
    fs::create_directories(copy.parent_path());
    fs::copy(kFixture, copy, fs::copy_options::recursive);

    QuorvelTest::FakeVstHost first, second;
    ASSERT_TRUE(first.Load(kFixture)) << first.Error();
    ASSERT_TRUE(second.Load(copy.string())) << second.Error();
    Vst2::AEffect* a[2] = {first.Create(), first.Create()};
    Vst2::AEffect* b[2] = {second.Create(), second.Create()};
    for (Vst2::AEffect* e : {a[0], a[1], b[0], b[1]}) {
        ASSERT_NE(e, nullptr);
        EXPECT_GT(e->getParameter(e, 0), 0.0f);
        ProcessOnce(e);
    }
    for (Vst2::AEffect* e : a)
        first.Close(e);
    for (Vst2::AEffect* e : b)
        second.Close(e);
}
