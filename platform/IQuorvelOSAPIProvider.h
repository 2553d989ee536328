/*
 * Declares the operating-system services as one abstract class, with the small types and codes
 * that cross it. Threads, timers, authorizations, images and dialogs appear to callers only as
 * opaque or untyped pointers, obtained from one operation and handed back to a matching one. Text,
 * lists and streams travel by value, so callers own what they receive.
 */
#pragma once
// The operating-system services every subsystem reaches through CQuorvelOS.
// One virtual operation per service; the order of the declarations is the
// interface's slot order and must not change.
//
// Conventions: text is UTF-8; failures are reported through results (false,
// empty text or list, null handle, result code); no operation throws except
// for the standard library's allocation and length errors.

#include <cstdint>
#include <fstream>
#include <ios>
#include <string>
#include <utility>
#include <vector>

#include "platform/QuorvelPath.h"

// Kind of plug-in folder and bundle.
using PluginKind = int32_t;
// The values have a gap: 3 to 5 have no enumerator, so a loop or table indexed by kind must allow
// for it. PluginKind itself is a plain int32_t, so the compiler accepts other numbers too.
enum : PluginKind {
  kPluginKindVST = 0,
  kPluginKindQSX = 1,
  kPluginKindAU = 2,
  kPluginKindApplication = 6,
  kPluginKindVST3 = 7,
  kPluginKindAAX = 8,
  kPluginKindDSPPlatform = 9,
};

// Result codes of MoveToTrash and CopyPath.
enum : int32_t {
  // Success is 0, so a result tested like a bool reads the opposite way from the operations that
  // return true on success.
  kFileOpDone = 0,
  kFileOpMissingSource = 1,
  kFileOpDestinationExists = 2,
  kFileOpFailed = 3,
};

// Opaque platform objects that cross the interface.
struct QuorvelThread;
// Only declared here, so callers can hold a pointer but cannot create, copy or delete one.
// CreateRunLoopTimer hands it out and RemoveRunLoopTimer takes it back.
struct QuorvelTimer;
// Comes from CreateAuthorization, can be passed to several file operations and to
// RunPrivilegedCommand, and goes back through FreeAuthorization.
struct QuorvelAuthorization;
using QuorvelThreadEntry = void* (*)(void*);

// What a run-loop timer calls on each firing. Owned by the caller, who keeps
// it alive until RemoveRunLoopTimer has returned.
struct QuorvelTimerTarget {
  void (*function)(void*) = nullptr;
  // A plain function pointer carries no state, so whatever the callback works on has to travel
  // through this pointer.
  void* argument = nullptr;
};

// GetWindowRect's five values, in the interface's order.
struct QuorvelWindowRect {
  int32_t left = 0;    // x
  // The vertical axis grows upwards: a window at y = 100 with height 300 has bottom 100 and top
  // 400. Positional initialisation must follow this field order, not x, y, width, height.
  int32_t top = 0;     // y + height
  int32_t bottom = 0;  // y
  int32_t height = 0;
  int32_t width = 0;
};

using QuorvelBytes = std::vector<uint8_t>;
using QuorvelStringList = std::vector<std::string>;
using QuorvelScreenSizes = std::vector<std::pair<int32_t, int32_t>>;  // width, height

// The number behind each declaration is its place in the order. All operations are pure virtual,
// so an implementation that leaves one out stays abstract and cannot be created. Inserting one in
// the middle would shift every later slot.
class IQuorvelOSAPIProvider {
 public:
  // Lets an owner delete a provider through this base class. The numbering below starts after the
  // destructor, so it counts operations and not raw table entries.
  virtual ~IQuorvelOSAPIProvider() = default;

  // The stream is returned by value, so the file closes when the caller's stream is destroyed.
  // There is no separate result: ask the stream itself whether opening worked.
  virtual std::ifstream OpenInputFile(const std::string& path, std::ios_base::openmode mode) = 0;  // 1
  virtual std::ofstream OpenOutputFile(const std::string& path, std::ios_base::openmode mode) = 0;  // 2
  virtual bool RenameFile(const std::string& from, const std::string& to) = 0;  // 3
  virtual std::string GetLocaleName() = 0;  // 4
  virtual std::string GetOSVersionText() = 0;  // 5
  virtual void SetClipboardText(const std::string& text) = 0;  // 6
  virtual std::string GetClipboardText() = 0;  // 7
  virtual QuorvelStringList ArrangeList(const QuorvelStringList& list) = 0;  // 8
  virtual std::string GetHomeFolder() = 0;  // 9
  virtual std::string GetDocumentsFolder() = 0;  // 10
  virtual std::string GetTempFolder() = 0;  // 11
  virtual std::string GetPreferencesFilePath(const std::string& name, const std::string& extension) = 0;  // 12
  virtual std::string GetUserMakerFolder() = 0;  // 13
  virtual bool CreateFolder(const std::string& path) = 0;  // 14
  virtual bool CreateUserMakerFolder() = 0;  // 15
  virtual std::string GetUserIRFolder() = 0;  // 16
  virtual std::string GetReservedTextA() = 0;  // 17
  virtual std::string GetOwnResourcesFolder() = 0;  // 18
  virtual std::string GetOwnBundleFolder() = 0;  // 19
  virtual std::string GetStartupVolumeName() = 0;  // 20
  virtual std::string GetHostBundleVersion() = 0;  // 21
  // ShowMessageOnce passes its arguments straight to this operation and returns its result, using
  // 0 for an alert it held back.
  virtual int32_t ShowAlert(const std::string& title, const std::string& message, int32_t kind, void* spare) = 0;  // 22
  // A failure gives an empty list, which looks the same as a folder with nothing in it; the same
  // holds for ListFolderNames.
  virtual std::vector<QuorvelPath> ListFolderEntries(const std::string& folder) = 0;  // 23
  virtual QuorvelStringList ListFolderNames(const std::string& folder) = 0;  // 24
  virtual std::string FindPluginExecutable(const std::string& pluginName, PluginKind kind) = 0;  // 25
  virtual std::string FindQsxBundleFolder(const std::string& pluginName) = 0;  // 26
  virtual std::string DescribeInstalledPlugins() = 0;  // 27
  virtual QuorvelStringList GetAllPluginFolders() = 0;  // 28
  virtual std::string GetFirstFolderOfKind(PluginKind kind) = 0;  // 29
  virtual QuorvelStringList GetFolders(PluginKind kind) = 0;  // 30
  virtual QuorvelStringList GetPluginFolders(PluginKind kind) = 0;  // 31
  virtual std::string GetBundleExtension(PluginKind kind) = 0;  // 32
  virtual std::string DescribeBundlesInFolder(const std::string& folder) = 0;  // 33
  virtual std::string DescribeBundle(const std::string& bundlePath) = 0;  // 34
  virtual std::string GetProductAndFormat(const std::string& bundleIdentifier) = 0;  // 35
  virtual std::string GetUserPresetFolder(const std::string& productName) = 0;  // 36
  virtual std::string GetFactoryPresetFolder(const std::string& productName) = 0;  // 37
  virtual std::string GetDeviceMapFolder() = 0;  // 38
  virtual std::string GetDataFolder() = 0;  // 39
  virtual std::string GetFactoryProgramFolder(const std::string& productName) = 0;  // 40
  virtual std::string GetUserProgramFolder(const std::string& productName) = 0;  // 41
  virtual bool CreateUserProgramFolder(const std::string& productName) = 0;  // 42
  virtual std::string GetReservedTextB() = 0;  // 43
  virtual std::string GetHostName() = 0;  // 44
  // A null handle means that no thread was started. The argument is an untyped pointer, so what it
  // points to must stay alive for as long as the entry function uses it.
  virtual QuorvelThread* StartThread(QuorvelThreadEntry entry, void* argument) = 0;  // 45
  virtual bool JoinThread(QuorvelThread* thread) = 0;  // 46
  virtual bool DetachThread(QuorvelThread* thread) = 0;  // 47
  // The compiler may drop whatever follows a call to this, so an override that returned would be
  // undefined behaviour.
  [[noreturn]] virtual void ExitThread(void* exitValue) = 0;  // 48
  virtual int32_t CancelThread(QuorvelThread* thread) = 0;  // 49
  virtual uint32_t GetThreadId() = 0;  // 50
  virtual QuorvelAuthorization* CreateAuthorization() = 0;  // 51
  virtual void FreeAuthorization(QuorvelAuthorization* authorization) = 0;  // 52
  // Answers with a kFileOp code, as CopyPath does, so a missing source can be told from other
  // failures.
  virtual int32_t MoveToTrash(const std::string& path, QuorvelAuthorization* authorization, bool remove) = 0;  // 53
  virtual int32_t CopyPath(const std::string& from, const std::string& to, QuorvelAuthorization* authorization) = 0;  // 54
  virtual void RunPrivilegedCommand(const std::string& commandPath, bool wait, QuorvelAuthorization* authorization) = 0;  // 55
  virtual bool PathExists(const std::string& path) = 0;  // 56
  virtual bool IsFolder(const std::string& path) = 0;  // 57
  virtual bool MakeFolder(const std::string& parentFolder, const std::string& name, QuorvelAuthorization* authorization) = 0;  // 58
  virtual int32_t SetEnvironmentValue(const std::string& name, const std::string& value, bool overwrite) = 0;  // 59
  // An empty text can mean an unset variable or one that is set to nothing; HasEnvironmentValue is
  // the operation to ask for the difference.
  virtual std::string GetEnvironmentValue(const std::string& name) = 0;  // 60
  virtual bool HasEnvironmentValue(const std::string& name) = 0;  // 61
  // Follows the clock of QuorvelClock, which is monotonic, so the value suits measuring intervals
  // and not telling the date.
  virtual int64_t GetMilliseconds() = 0;  // 62
  // The target is used by pointer and stays the caller's. The handle does not reveal commonModes,
  // yet RemoveRunLoopTimer asks for it again, so keep the value passed here beside the handle.
  virtual QuorvelTimer* CreateRunLoopTimer(int32_t periodMs, QuorvelTimerTarget* target, bool commonModes) = 0;  // 63
  virtual void RemoveRunLoopTimer(QuorvelTimer* timer, bool commonModes) = 0;  // 64
  virtual void* LoadImage(const std::string& filePath) = 0;  // 65
  virtual void ReleaseImage(void* image) = 0;  // 66
  virtual void* CreateOpenFileDialog() = 0;  // 67
  // Takes a dialogContext, whereas DestroyOpenFileDialog takes the dialog. Both are void*, so the
  // compiler will not notice if they are swapped.
  virtual void RunOpenFileDialog(void* dialogContext) = 0;  // 68
  virtual void DestroyOpenFileDialog(void* dialog) = 0;  // 69
  virtual bool GetDialogOptionA() = 0;  // 70
  virtual bool GetDialogOptionB() = 0;  // 71
  virtual void* CreateSaveFileDialog() = 0;  // 72
  virtual void RunSaveFileDialog(void* dialogContext) = 0;  // 73
  virtual void DestroySaveFileDialog(void* dialog) = 0;  // 74
  virtual void* CreateNamedHandle(const std::string& name) = 0;  // 75
  virtual void ReleaseNamedHandle(void* handle) = 0;  // 76
  virtual int32_t QueryNamedHandle(void* handle) = 0;  // 77
  virtual void AddLoginItem(const std::string& applicationPath) = 0;  // 78
  virtual void RemoveLoginItem(const std::string& applicationPath) = 0;  // 79
  virtual QuorvelStringList GetReservedListA() = 0;  // 80
  virtual void ReservedActionA() = 0;  // 81
  virtual void LaunchApplication(const std::string& path, const QuorvelStringList& arguments) = 0;  // 82
  virtual void TerminateApplication(const std::string& bundlePath) = 0;  // 83
  virtual bool IsApplicationRunning(const std::string& bundlePath) = 0;  // 84
  virtual int32_t GetReservedInteger() = 0;  // 85
  virtual bool IsPointOnScreen(float x, float y) = 0;  // 86
  virtual int32_t GetReservedValue() = 0;  // 87
  virtual bool IsViewWindowVisible(void* view) = 0;  // 88
  virtual void OrderViewWindowFront(void* view) = 0;  // 89
  virtual void HideViewWindow(void* view) = 0;  // 90
  virtual void ShowViewWindowAbove(void* view, void* otherView) = 0;  // 91
  virtual QuorvelWindowRect GetWindowRect(void* window) = 0;  // 92
  // The two parts add up: 1 second and 2500 milliseconds make 3.5 seconds.
  // QuorvelClock::SleepInterval does the split and refuses negative parts.
  virtual int32_t SleepFor(int32_t seconds, int32_t milliseconds) = 0;  // 93
  virtual std::string GetApplicationName() = 0;  // 94
  virtual std::string PlatformStringToUtf8(const void* platformString, int32_t a, int32_t b) = 0;  // 95
  virtual std::string NormalizePath(const std::string& path) = 0;  // 96
  virtual void ReservedActionB() = 0;  // 97
  virtual QuorvelScreenSizes GetScreenSizes() = 0;  // 98
  virtual QuorvelScreenSizes GetVisibleScreenSizes() = 0;  // 99
  virtual QuorvelStringList GetReservedListB() = 0;  // 100
  virtual std::string Base64Encode(const QuorvelBytes& bytes) = 0;  // 101
  // A failure shows as an empty list, the same answer that an empty text gives.
  virtual QuorvelBytes Base64Decode(const std::string& text) = 0;  // 102
  virtual std::string Md5Hex(const QuorvelBytes& bytes) = 0;  // 103
  virtual std::string NewUuid() = 0;  // 104
  virtual void PostKeyEvents(const std::string& text, int32_t modifierBits) = 0;  // 105
  virtual void OpenWithDefaultApplication(const std::string& path) = 0;  // 106
  virtual void RevealFolder(const std::string& folderPath) = 0;  // 107
  virtual bool Uses24HourClock() = 0;  // 108
};
