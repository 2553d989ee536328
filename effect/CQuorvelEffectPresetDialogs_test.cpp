// The preset manager's file dialogs, with a fake platform whose panels record
// what they are shown and close when the test says, with the path it gives.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/CQuorvelOS.h"
#include "platform/linux/CQuorvelOSLinux.h"
#include "presets/FileDialogOptions.h"
#include "tools/testhost/FakeVstHost.h"
#include "effect/testing/EffectPresetsFixture.h"  // after the fake host

using namespace QuorvelEffectPresetsTest;

namespace {

// What a panel was shown with.
struct ShownPanel {
    int32_t kind;
    std::string title, defaultFileName, defaultFolder;
    bool extensionHidden;
    std::vector<std::string> extensions;
    // The thread that ran the panel, compared with the test's own to tell whether it was shown on
    // a worker.
    std::thread::id thread;
    // Not owned. This is the context the panel was run with, kept so that Close can call its
    // completion later, which works only while the owner still holds the options.
    FileDialogOptions* options;
};

// What the tests and the fake platform share. The list is reached only under the lock, because a
// panel may be recorded on a worker thread while the test reads.
struct FakePanels {
    std::mutex lock;
    std::vector<ShownPanel> shown;
    // What GetDialogOptionA reports to the manager. SetUp puts it back to false, and the worker
    // test sets it before the effect is created.
    bool onWorkerThread = false;
    std::time_t now = 0;

    // Returns a copy made under the lock, so a test can index it freely. Panels shown later do not
    // appear in it, and a fresh call is needed to see them.
    std::vector<ShownPanel> Shown() {
        std::lock_guard<std::mutex> guard(lock);
        return shown;
    }
};
// Global because the platform factory and the clock are handed over as plain functions, which
// carry no state of their own.
FakePanels g_Panels;

class FakePanelProvider : public CQuorvelOSLinux {
public:
    // A panel is only an int on the heap, 0 for open and 1 for save. That gives a handle that is
    // not null, which the Destroy methods delete through its real type.
    void* CreateOpenFileDialog() override { return new int(0); }
    void* CreateSaveFileDialog() override { return new int(1); }
    void DestroyOpenFileDialog(void* panel) override { delete static_cast<int*>(panel); }
    void DestroySaveFileDialog(void* panel) override { delete static_cast<int*>(panel); }
    // Running a panel records it and returns at once. Its completion is not called until a test
    // calls Close, so requests can be stacked up before any is answered.
    void RunOpenFileDialog(void* context) override { Record(context); }
    void RunSaveFileDialog(void* context) override { Record(context); }
    bool GetDialogOptionA() override { return g_Panels.onWorkerThread; }

private:
    static void Record(void* context) {
        auto* options = static_cast<FileDialogOptions*>(context);
        ShownPanel panel{options->GetKind(),          options->GetTitle(), options->GetDefaultFileName(),
                         options->GetDefaultFolder(), options->GetExtensionHidden(), {},
                         std::this_thread::get_id(),  options};
        for (const auto& type : options->GetFileTypes())
            panel.extensions.push_back(type->GetExtension());
        std::lock_guard<std::mutex> guard(g_Panels.lock);
        g_Panels.shown.push_back(panel);
    }
};

std::unique_ptr<CQuorvelOS> MakeFakePlatform() {
    return std::make_unique<CQuorvelOS>(std::make_unique<FakePanelProvider>());
}
std::time_t FakeNow() { return g_Panels.now; }

// Noon of a local calendar day. std::tm counts years from 1900 and months from 0, so 2026-03-04 is
// stored as 126, 2 and 4. Midday keeps the date clear of midnight, and tm_isdst at -1 leaves
// daylight saving to mktime.
std::time_t Noon(int year, int month, int day) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

class PresetDialogs : public EffectPresets {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> guard(g_Panels.lock);
            g_Panels.shown.clear();
        }
        g_Panels.onWorkerThread = false;
        g_Panels.now = Noon(2026, 3, 4);
        // Installed before the base SetUp and taken out after the base TearDown, so the fakes are
        // in place for all that the base fixture sets up and closes.
        CQuorvelPresetManager::SetDialogPlatform(&MakeFakePlatform, &FakeNow);
        EffectPresets::SetUp();
    }
    void TearDown() override {
        EffectPresets::TearDown();
        CQuorvelPresetManager::SetDialogPlatform(nullptr, nullptr);
    }

    void SaveNamed(AEffect* e, const std::string& uuid) {
        Object(e)->RequestSavePreset(Descriptor(uuid, "Name " + uuid));
        Settle(e);
    }
    // The last panel shown closes with this path, as the platform closes it.
    void Close(AEffect* e, const std::string& path) {
        const std::vector<ShownPanel> shown = g_Panels.Shown();
        ASSERT_FALSE(shown.empty());
        FileDialogOptions* options = shown.back().options;
        // The completion gets the chosen path and the context stored in the same options; an empty
        // path means the user cancelled. Settle then runs the work that this sets off.
        options->GetCompletion()(path, options->GetContext());
        Settle(e);
    }
    using EffectPresets::Close;
};

TEST_F(PresetDialogs, TheExportDialogProposesTheNameOrTheBundleOfTheConstructionDay) {
    AEffect* e = Create();
    for (const char* uuid : {"p1", "p2", "p3"})
        SaveNamed(e, uuid);
    g_Panels.now = Noon(2026, 3, 9);  // a later day: the bundle keeps its name

    Object(e)->SetSelectedPresets({"p1"});
    Object(e)->Request13();
    // The unknown UUID is dropped and three presets remain. More than one makes it a bundle, with
    // its own title and dated name, where the single p1 above was proposed under the preset's
    // name.
    Object(e)->SetSelectedPresets({"p1", "missing", "p2", "p3"});
    Object(e)->Request13();
    // Neither entry is a known preset, so this request opens no panel. Four requests in all
    // therefore leave two panels.
    Object(e)->SetSelectedPresets({"missing", ""});
    Object(e)->Request13();
    Object(e)->Request32();  // no pack dialog in these builds
    const std::vector<ShownPanel> shown = g_Panels.Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, FileDialogOptions::kSavePanel);
    EXPECT_EQ(shown[0].title, "Export User Preset");
    EXPECT_EQ(shown[0].defaultFileName, "Name p1");
    EXPECT_TRUE(shown[0].extensionHidden);
    EXPECT_EQ(shown[0].extensions, std::vector<std::string>{"qpt"});
    EXPECT_EQ(shown[0].defaultFolder, (root / "home").string());
    EXPECT_EQ(shown[1].title, "Export Preset Bundle");
    EXPECT_EQ(shown[1].defaultFileName, "Pultavo 1 KRV Mosk Tev Comp Preset Bundle 2026-03-04");
    EXPECT_EQ(shown[1].extensions, std::vector<std::string>{"qpt"});
}

TEST_F(PresetDialogs, TheImportAndImageDialogsAcceptTheirTypes) {
    AEffect* e = Create();
    Object(e)->Request12();
    Object(e)->Request10();
    const std::vector<ShownPanel> shown = g_Panels.Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, FileDialogOptions::kOpenPanel);
    EXPECT_EQ(shown[0].title, "Import User Presets");
    // One entry for each accepted file type, in order. Two of the types share the qpt extension,
    // so it is listed twice.
    EXPECT_EQ(shown[0].extensions, (std::vector<std::string>{"quorvelpreset", "quorvelbundle", "qpt", "qpt"}));
    EXPECT_FALSE(shown[0].extensionHidden);
    EXPECT_EQ(shown[1].title, "Select Preset Image");
    EXPECT_EQ(shown[1].extensions, std::vector<std::string>{"png"});
    EXPECT_TRUE(fs::is_directory(user));
}

TEST_F(PresetDialogs, AfterAnExportBothExportDialogsStartInItsFolder) {
    AEffect* e = Create();
    SaveNamed(e, "p1");
    SaveNamed(e, "p2");
    const fs::path folder = root / "exports";
    fs::create_directories(folder);
    Object(e)->SetSelectedPresets({"p1"});
    Object(e)->Request13();
    Close(e, (folder / "one.qpt").string());
    EXPECT_EQ(Read(folder / "one.qpt").size(), 1u);
    EXPECT_EQ(Manager(e)->LastExportPath(), (folder / "one.qpt").string());

    // The second panel, again for p1 alone; the bundle panel that follows is the third. Both come
    // after the completed export and have to start in its folder.
    Object(e)->Request13();
    Object(e)->SetSelectedPresets({"p1", "p2"});
    Object(e)->Request13();
    std::vector<ShownPanel> shown = g_Panels.Shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].defaultFolder, folder.string());
    EXPECT_EQ(shown[2].title, "Export Preset Bundle");
    EXPECT_EQ(shown[2].defaultFolder, folder.string());
    // Close answers the panel shown last, so the path goes to the bundle export of two presets.
    // The second panel is left unanswered.
    Close(e, (folder / "bundle.qpt").string());
    EXPECT_EQ(Read(folder / "bundle.qpt").size(), 2u);
}

TEST_F(PresetDialogs, AnImportCompletionOffersTheChosenFilesPresets) {
    AEffect* e = Create();
    const fs::path copy = SaveWithCopy(e, "user-one", 0.75f);
    const fs::path folder = root / "incoming";
    fs::create_directories(folder);
    fs::rename(copy, folder / "in.qpt");

    Object(e)->Request12();
    Close(e, "");  // cancelled
    Close(e, (folder / std::string(600, 'x')).string());  // cannot travel whole: like a cancel
    EXPECT_TRUE(Manager(e)->PendingImports().empty());
    Close(e, (folder / "in.qpt").string());
    EXPECT_EQ(QuorvelPresetTest::Uuids(Manager(e)->PendingImports()), std::vector<std::string>{"user-one"});
    EXPECT_EQ(Object(e)->GetRequestNamesF(), std::vector<std::string>{"user-one"});

    Object(e)->Request12();
    EXPECT_EQ(g_Panels.Shown().back().defaultFolder, folder.string());
}

TEST_F(PresetDialogs, AChosenImageFolderIsRememberedAndAPngGetsAKey) {
    AEffect* e = Create();
    const fs::path folder = root / "pictures";
    fs::create_directories(folder);
    // A PNG signature followed by plain text. The model gets its request name although no picture
    // could be decoded from this file.
    std::ofstream(folder / "picture.png", std::ios::binary) << "\x89PNG\r\n\x1a\n rest of a picture";
    Object(e)->Request10();
    Close(e, (folder / "picture.png").string());
    EXPECT_FALSE(Object(e)->GetRequestName().empty());
    Object(e)->Request10();
    EXPECT_EQ(g_Panels.Shown().back().defaultFolder, folder.string());
}

TEST_F(PresetDialogs, PanelsOnAWorkerThreadAreShownThere) {
    g_Panels.onWorkerThread = true;
    AEffect* e = Create();
    Object(e)->Request12();
    // The panel is recorded by another thread, so the test settles before it reads the list.
    Settle(e);
    const std::vector<ShownPanel> shown = g_Panels.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].thread, std::this_thread::get_id());
}

// Uses the plain fixture, without the fake platform. The three requests that open panels elsewhere
// must then leave every file as it was.
TEST_F(EffectPresets, WithoutAPanelOfThePlatformNoDialogOpens) {
    AEffect* e = Create();
    Save(e, "user-one");
    Object(e)->SetSelectedPresets({"user-one"});
    const std::set<std::string> before = Tree(root);
    for (auto request : {&CQuorvelModel::Request10, &CQuorvelModel::Request12, &CQuorvelModel::Request13})
        (Object(e)->*request)();
    Settle(e);
    EXPECT_EQ(Tree(root), before);
}

}  // namespace
