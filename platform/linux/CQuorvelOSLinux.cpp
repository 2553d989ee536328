// Alerts, environment, encodings, desktop stand-ins, threads and clock.
#include "platform/linux/CQuorvelOSLinux.h"

#include <langinfo.h>
#include <locale.h>
#include <md5.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/QuorvelAlerts.h"
#include "platform/QuorvelClock.h"
#include "platform/QuorvelMainQueue.h"
#include "platform/QuorvelText.h"
#include "platform/linux/QuorvelDesktopOpen.h"

// Heap handle given out by StartThread. A successful JoinThread or DetachThread deletes it, and
// the caller must not use it after that. When either fails, the handle stays valid and still
// belongs to the caller.
struct QuorvelThread {
  pthread_t thread;
};

// ---- files and names -------------------------------------------------------

std::ifstream CQuorvelOSLinux::OpenInputFile(const std::string& path, std::ios_base::openmode mode) {
  // Reading is added to whatever the caller asks for, so a mode of just binary still opens the
  // file. Failure shows in the stream's state, not as an exception.
  return std::ifstream(path, mode | std::ios_base::in);
}

std::ofstream CQuorvelOSLinux::OpenOutputFile(const std::string& path, std::ios_base::openmode mode) {
  // With out alone an existing file is emptied on opening. The caller must pass app to keep its
  // contents.
  return std::ofstream(path, mode | std::ios_base::out);
}

bool CQuorvelOSLinux::RenameFile(const std::string& from, const std::string& to) {
  // An existing destination file is replaced in one step. The call fails when the two paths lie on
  // different file systems, as rename does not copy.
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// ---- alerts and locale -----------------------------------------------------

std::string CQuorvelOSLinux::GetLocaleName() { return "en_US"; }

std::string CQuorvelOSLinux::GetOSVersionText() {
  struct utsname name {};
  if (::uname(&name) != 0) return {};
  return std::string(name.sysname) + " " + name.release + " " + name.version;
}

int32_t CQuorvelOSLinux::ShowAlert(const std::string& title, const std::string& message, int32_t kind, void*) {
  // The alert is only recorded. The result is 0 for every kind, so it carries no choice made by a
  // user.
  QuorvelRecordAlert(title, message, kind);
  return 0;
}

std::string CQuorvelOSLinux::GetApplicationName() { return program_invocation_short_name; }

bool CQuorvelOSLinux::Uses24HourClock() {
  // The user's time format from the environment's LC_TIME; the C locale's
  // format has no AM/PM marker.
  locale_t timeLocale = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  // Happens when the environment names a locale that is not installed. The answer is then the same
  // as for the C locale.
  if (timeLocale == static_cast<locale_t>(0)) return true;
  // The returned text belongs to the locale object, so it is copied before the locale is freed.
  const std::string format = ::nl_langinfo_l(T_FMT, timeLocale);
  ::freelocale(timeLocale);
  // These are the AM/PM markers, the whole twelve-hour time and the twelve-hour hour fields. A
  // format of "%r" answers false, while "%H:%M:%S" matches none and answers true.
  for (const char* twelveHour : {"%p", "%P", "%r", "%I", "%l"})
    if (format.find(twelveHour) != std::string::npos) return false;
  return true;
}

// ---- environment -----------------------------------------------------------

int32_t CQuorvelOSLinux::SetEnvironmentValue(const std::string& name, const std::string& value, bool overwrite) {
  // Without overwrite an existing value is kept and the result is still 0, so success does not
  // prove that the new value is in place. A name that is empty or contains "=" gives -1.
  return ::setenv(name.c_str(), value.c_str(), overwrite ? 1 : 0);
}

std::string CQuorvelOSLinux::GetEnvironmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // The text is copied at once because a later change of the environment may invalidate the
  // pointer. Unset and empty variables both give an empty string; HasEnvironmentValue tells them
  // apart.
  return value == nullptr ? std::string() : std::string(value);
}

bool CQuorvelOSLinux::HasEnvironmentValue(const std::string& name) { return std::getenv(name.c_str()) != nullptr; }

// ---- encodings and identifiers ---------------------------------------------

std::string CQuorvelOSLinux::PlatformStringToUtf8(const void* platformString, int32_t a, int32_t b) {
  // The platform string here is a NUL-terminated UTF-8 text.
  if (a != 0 || b != 0 || platformString == nullptr) return {};
  return std::string(static_cast<const char*>(platformString));
}

std::string CQuorvelOSLinux::NormalizePath(const std::string& path) { return QuorvelNormalizeNFC(path); }

std::string CQuorvelOSLinux::Base64Encode(const QuorvelBytes& bytes) { return QuorvelBase64Encode(bytes); }

QuorvelBytes CQuorvelOSLinux::Base64Decode(const std::string& text) { return QuorvelBase64Decode(text); }

std::string CQuorvelOSLinux::Md5Hex(const QuorvelBytes& bytes) {
  MD5_CTX context;
  MD5Init(&context);
  // An empty vector may have a null data pointer, so the update is skipped. The result is then the
  // digest of an empty message, still 32 characters long.
  if (!bytes.empty()) MD5Update(&context, bytes.data(), bytes.size());
  uint8_t digest[MD5_DIGEST_LENGTH];
  MD5Final(digest, &context);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * MD5_DIGEST_LENGTH);
  for (uint8_t byte : digest) {
    // High half first, to keep the usual digit order: 0x3F becomes "3f".
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 15]);
  }
  return out;
}

std::string CQuorvelOSLinux::NewUuid() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  // The text form has 36 characters, and uuid_unparse_upper adds a terminating NUL. Only the 36 go
  // into the result.
  char text[37];
  uuid_unparse_upper(uuid, text);
  return std::string(text, 36);
}

// ---- threads, clock, sleep ---------------------------------------------------

QuorvelThread* CQuorvelOSLinux::StartThread(QuorvelThreadEntry entry, void* argument) {
  if (entry == nullptr) return nullptr;
  // The handle must exist before the thread does, because pthread_create stores the thread in it.
  // If creation fails, nobody else holds the handle and it is deleted here.
  auto* handle = new QuorvelThread{};
  if (::pthread_create(&handle->thread, nullptr, entry, argument) != 0) {
    delete handle;
    return nullptr;
  }
  return handle;
}

bool CQuorvelOSLinux::JoinThread(QuorvelThread* thread) {
  if (thread == nullptr) return false;
  // The thread's return value is dropped, so an entry has to pass its results through its argument
  // or shared data.
  const bool joined = ::pthread_join(thread->thread, nullptr) == 0;
  if (joined) delete thread;
  return joined;
}

bool CQuorvelOSLinux::DetachThread(QuorvelThread* thread) {
  if (thread == nullptr) return false;
  // The system releases a detached thread's resources when it ends, so the handle is not needed
  // any more.
  const bool detached = ::pthread_detach(thread->thread) == 0;
  if (detached) delete thread;
  return detached;
}

// Ends the calling thread and does not return to the caller. The argument is ignored, and the
// thread's exit value is null.
void CQuorvelOSLinux::ExitThread(void*) { ::pthread_exit(nullptr); }

int32_t CQuorvelOSLinux::CancelThread(QuorvelThread* thread) {
  if (thread == nullptr) return EINVAL;
  // Only a request: by default the thread goes on until it reaches a cancellation point. The
  // handle is kept, so the caller must still join or detach it.
  return ::pthread_cancel(thread->thread);
}

// The kernel's thread number, not the pthread_t held in QuorvelThread. The two cannot be
// exchanged.
uint32_t CQuorvelOSLinux::GetThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

int64_t CQuorvelOSLinux::GetMilliseconds() { return QuorvelClock::NowMs(); }

int32_t CQuorvelOSLinux::SleepFor(int32_t seconds, int32_t milliseconds) {
  // One call sleeps the whole interval, a second or more included.
  struct timespec interval {};
  // Refused values return before any sleeping, with the same -1 that nanosleep gives on failure.
  if (!QuorvelClock::SleepInterval(seconds, milliseconds, interval)) return -1;
  // A signal handler can end the sleep early. The result is then -1, and the time left is not
  // reported.
  return ::nanosleep(&interval, nullptr);
}

// ---- administrator rights: not available -------------------------------------

QuorvelAuthorization* CQuorvelOSLinux::CreateAuthorization() { return nullptr; }
// CreateAuthorization gives out only null, so there is nothing to free.
void CQuorvelOSLinux::FreeAuthorization(QuorvelAuthorization*) {}
void CQuorvelOSLinux::RunPrivilegedCommand(const std::string&, bool, QuorvelAuthorization*) {}

// ---- desktop services: headless stand-ins ------------------------------------

namespace {
// Without a desktop session there is no system pasteboard to reach: the
// instances of this bundle in one host process share one of their own.
std::mutex g_clipboardLock;
// Read and written only while g_clipboardLock is held, since instances may use it from different
// threads.
std::string g_clipboardText;
}  // namespace

void CQuorvelOSLinux::SetClipboardText(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_clipboardLock);
  g_clipboardText = text;
}

std::string CQuorvelOSLinux::GetClipboardText() {
  std::lock_guard<std::mutex> lock(g_clipboardLock);
  // The returned copy is made before the lock is released, so a concurrent SetClipboardText cannot
  // change it halfway.
  return g_clipboardText;
}
QuorvelStringList CQuorvelOSLinux::ArrangeList(const QuorvelStringList& list) { return list; }
std::string CQuorvelOSLinux::GetReservedTextA() { return {}; }
std::string CQuorvelOSLinux::GetReservedTextB() { return {}; }
void* CQuorvelOSLinux::LoadImage(const std::string&) { return nullptr; }
void CQuorvelOSLinux::ReleaseImage(void*) {}
void* CQuorvelOSLinux::CreateOpenFileDialog() { return nullptr; }
// CreateOpenFileDialog returns null, so running and destroying have no object to work on. The save
// dialog follows the same pattern.
void CQuorvelOSLinux::RunOpenFileDialog(void*) {}
void CQuorvelOSLinux::DestroyOpenFileDialog(void*) {}
bool CQuorvelOSLinux::GetDialogOptionA() { return false; }
bool CQuorvelOSLinux::GetDialogOptionB() { return true; }
void* CQuorvelOSLinux::CreateSaveFileDialog() { return nullptr; }
void CQuorvelOSLinux::RunSaveFileDialog(void*) {}
void CQuorvelOSLinux::DestroySaveFileDialog(void*) {}

namespace {
struct NamedHandle {};  // an empty placeholder; the name is not kept
}  // namespace

void* CQuorvelOSLinux::CreateNamedHandle(const std::string&) { return new NamedHandle; }
// The cast back to the created type is required, because deleting through a void pointer is
// undefined. Only handles from CreateNamedHandle may come here; null does nothing.
void CQuorvelOSLinux::ReleaseNamedHandle(void* handle) { delete static_cast<NamedHandle*>(handle); }
int32_t CQuorvelOSLinux::QueryNamedHandle(void*) { return 0; }
void CQuorvelOSLinux::AddLoginItem(const std::string&) {}
void CQuorvelOSLinux::RemoveLoginItem(const std::string&) {}
QuorvelStringList CQuorvelOSLinux::GetReservedListA() { return {}; }
void CQuorvelOSLinux::ReservedActionA() {}
void CQuorvelOSLinux::LaunchApplication(const std::string&, const QuorvelStringList&) {}
void CQuorvelOSLinux::TerminateApplication(const std::string&) {}
bool CQuorvelOSLinux::IsApplicationRunning(const std::string&) { return false; }
int32_t CQuorvelOSLinux::GetReservedInteger() { return -1; }
bool CQuorvelOSLinux::IsPointOnScreen(float, float) { return false; }
int32_t CQuorvelOSLinux::GetReservedValue() { return 0; }
bool CQuorvelOSLinux::IsViewWindowVisible(void*) { return false; }
void CQuorvelOSLinux::OrderViewWindowFront(void*) {}
void CQuorvelOSLinux::HideViewWindow(void*) {}
void CQuorvelOSLinux::ShowViewWindowAbove(void*, void*) {}
QuorvelWindowRect CQuorvelOSLinux::GetWindowRect(void*) { return {}; }
void CQuorvelOSLinux::ReservedActionB() {}
QuorvelScreenSizes CQuorvelOSLinux::GetScreenSizes() { return {}; }
QuorvelScreenSizes CQuorvelOSLinux::GetVisibleScreenSizes() { return {}; }
QuorvelStringList CQuorvelOSLinux::GetReservedListB() { return {}; }
void CQuorvelOSLinux::PostKeyEvents(const std::string&, int32_t) {}
// Failures are ignored, as the desktop's own opener would ignore them.
void CQuorvelOSLinux::OpenWithDefaultApplication(const std::string& path) { QuorvelDesktopOpen::Open(path); }
// The folder itself is handed to the same opener that files use; no entry inside it is selected.
void CQuorvelOSLinux::RevealFolder(const std::string& folderPath) { QuorvelDesktopOpen::Open(folderPath); }

// ---- run-loop timers: on the main-queue thread --------------------------------

struct QuorvelTimer {
  // The number the main queue gave this timer, needed to remove it again.
  uint64_t id = 0;
};

QuorvelTimer* CQuorvelOSLinux::CreateRunLoopTimer(int32_t periodMs, QuorvelTimerTarget* target, bool) {
  auto* timer = new QuorvelTimer;
  // The timer is allocated first because its address is passed to the queue, and the id is filled
  // in afterwards. The callback keeps the target pointer, not a copy, so the target must outlive
  // the timer. Its function and argument are read anew at each tick, and a null function makes
  // that tick do nothing.
  timer->id = CQuorvelMainQueue::AddTimer(timer, periodMs, [target] {
    if (target != nullptr && target->function != nullptr) target->function(target->argument);
  });
  return timer;
}

void CQuorvelOSLinux::RemoveRunLoopTimer(QuorvelTimer* timer, bool) {
  if (timer == nullptr) return;
  // Taken out of the queue by id before the deletion, because the queue was given this object's
  // address.
  CQuorvelMainQueue::RemoveTimer(timer->id);
  delete timer;
}
