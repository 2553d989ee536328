#include "platform/linux/QuorvelDesktopOpen.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace QuorvelDesktopOpen {

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || program.empty() || program.find('/') != std::string::npos) return {};
  std::string folders = path;
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    // An empty entry is not the current folder here: a host's working folder
    // is no place to run programs from.
    if (end > start) {
      const std::string candidate = folders.substr(start, end - start) + "/" + program;
      struct stat status {};
      if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return {};
}

bool Open(const std::string& path) {
  const std::string opener = FindOnPath("xdg-open");
  if (opener.empty() || path.empty()) return false;
  // Everything the children need is made before fork: between fork and exec
  // only async-signal-safe calls are allowed in a threaded host.
  // A relative path that begins with "-" would be read as an option.
  std::string argument = path[0] == '-' ? "./" + path : path;
  char* argv[] = {const_cast<char*>(opener.c_str()), argument.data(), nullptr};
  sigset_t all;
  sigemptyset(&all);

  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      // The host's descriptors and blocked signals are not the opener's.
      ::close_range(3, ~0U, 0);
      ::sigprocmask(SIG_SETMASK, &all, nullptr);
      ::execve(argv[0], argv, environ);
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace QuorvelDesktopOpen
