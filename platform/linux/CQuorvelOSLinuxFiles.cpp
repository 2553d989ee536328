// Folder tests and creation, listings, the freedesktop Trash and copying.
// Nothing here runs a program: every operation is a system call.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/QuorvelPath.h"
#include "platform/linux/CQuorvelOSLinux.h"
#include "platform/linux/QuorvelXdg.h"

namespace {

constexpr size_t kCopyBlockBytes = 16384;
constexpr int kMaxTrashNameTries = 10000;

bool StatusOf(const std::string& path, struct stat& status) { return ::stat(path.c_str(), &status) == 0; }

bool IsDirectory(const std::string& path) {
  struct stat status {};
  return StatusOf(path, status) && S_ISDIR(status.st_mode);
}

// mkdir -p with 0755; true when a folder stands at the path afterwards.
bool MakeFolderChain(const std::string& path, mode_t mode) {
  if (path.empty()) return false;
  std::string partial;
  size_t position = 0;
  while (position != std::string::npos) {
    const size_t slash = path.find('/', position + 1);
    partial = path.substr(0, slash);
    position = slash;
    if (partial.empty() || partial == "/") continue;
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return IsDirectory(path);
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  return error ? path : (cwd / path).string();
}

std::string LastComponent(std::string path) {
  path = QuorvelXdg::StripTrailingSlashes(std::move(path));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Percent-encoding of a path for the Path key of a .trashinfo file.
std::string EncodeTrashPath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Moves the entry into the freedesktop Trash of the data home: the entry goes
// to Trash/files/<name>, its origin and time to Trash/info/<name>.trashinfo.
// The info file is claimed first (O_EXCL) so two trashings never share a name.
bool MoveIntoTrash(const std::string& path) {
  const std::string absolute = AbsolutePath(path);
  const std::string name = LastComponent(absolute);
  if (name.empty() || name == "/" || name == "." || name == "..") return false;

  const std::string trash = QuorvelXdg::DataHome() + "/Trash";
  if (!MakeFolderChain(trash + "/files", 0700) || !MakeFolderChain(trash + "/info", 0700)) return false;

  char date[32] = {};
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  const std::string info =
      "[Trash Info]\nPath=" + EncodeTrashPath(absolute) + "\nDeletionDate=" + date + "\n";

  for (int attempt = 0; attempt < kMaxTrashNameTries; ++attempt) {
    const std::string trashName = attempt == 0 ? name : name + "." + std::to_string(attempt);
    const std::string infoPath = trash + "/info/" + trashName + ".trashinfo";
    const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    const bool written = WriteAll(fd, info.data(), info.size());
    const bool closed = ::close(fd) == 0;
    const std::string destination = trash + "/files/" + trashName;
    struct stat existing {};
    if (::lstat(destination.c_str(), &existing) == 0) {  // a stray file without info: try the next name
      ::unlink(infoPath.c_str());
      continue;
    }
    if (!written || !closed || ::rename(absolute.c_str(), destination.c_str()) != 0) {
      ::unlink(infoPath.c_str());
      return false;
    }
    return true;
  }
  return false;
}

int32_t CopyFileBytes(const std::string& from, const std::string& to, mode_t mode) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno == ENOENT ? kFileOpMissingSource : kFileOpFailed;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    if (error == EEXIST) return kFileOpDestinationExists;
    return error == ENOENT ? kFileOpMissingSource : kFileOpFailed;
  }
  std::unique_ptr<char[]> buffer(new char[kCopyBlockBytes]);
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(in, buffer.get(), kCopyBlockBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    if (!WriteAll(out, buffer.get(), static_cast<size_t>(got))) {
      ok = false;
      break;
    }
  }
  ok = (::close(out) == 0) && ok;
  ::close(in);
  if (!ok) ::unlink(to.c_str());  // never leave a half copy behind
  return ok ? kFileOpDone : kFileOpFailed;
}

// True when `inner` is `outer` or lies inside it (after resolving links), so a
// folder is never copied into itself.
bool IsSameOrInside(const std::string& outer, const std::string& inner) {
  std::error_code error;
  const std::filesystem::path a = std::filesystem::weakly_canonical(outer, error);
  if (error) return false;
  const std::filesystem::path b = std::filesystem::weakly_canonical(inner, error);
  if (error) return false;
  auto ai = a.begin(), bi = b.begin();
  for (; ai != a.end(); ++ai, ++bi)
    if (bi == b.end() || *ai != *bi) return false;
  return true;
}

}  // namespace

bool CQuorvelOSLinux::PathExists(const std::string& path) {
  struct stat status {};
  return StatusOf(path, status);
}

bool CQuorvelOSLinux::IsFolder(const std::string& path) { return IsDirectory(path); }

bool CQuorvelOSLinux::CreateFolder(const std::string& path) {
  // Something already there counts as success only when it is a folder.
  struct stat status {};
  if (StatusOf(path, status)) return S_ISDIR(status.st_mode);
  return MakeFolderChain(path, 0755);
}

bool CQuorvelOSLinux::CreateUserMakerFolder() {
  // A fresh home may have no ~/.config yet: parents are created too.
  return CreateFolder(QuorvelXdg::ConfigHome() + "/Quorvel");
}

bool CQuorvelOSLinux::MakeFolder(const std::string& parent, const std::string& name,
                                 QuorvelAuthorization* authorization) {
  if (authorization != nullptr) return false;  // no administrator operations here
  // The new folder goes inside its parent, never elsewhere.
  if (!IsSinglePathComponent(name)) return false;
  const std::string parentFolder = QuorvelXdg::StripTrailingSlashes(parent);
  if (!parentFolder.empty() && !IsFolder(parentFolder)) {
    const size_t slash = parentFolder.rfind('/');
    const std::string grandParent = slash == std::string::npos ? std::string() : parentFolder.substr(0, slash);
    const std::string parentName = slash == std::string::npos ? parentFolder : parentFolder.substr(slash + 1);
    if (!MakeFolder(grandParent, parentName, nullptr)) return false;
  }
  return ::mkdir((parentFolder + "/" + name).c_str(), 0755) == 0;
}

QuorvelStringList CQuorvelOSLinux::ListFolderNames(const std::string& folder) {
  QuorvelStringList names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) names.emplace_back(entry->d_name);
  return names;
}

std::vector<QuorvelPath> CQuorvelOSLinux::ListFolderEntries(const std::string& folder) {
  std::vector<QuorvelPath> entries;
  for (const std::string& name : ListFolderNames(folder)) {
    const std::string path = folder + "/" + name;
    struct stat status {};
    if (!StatusOf(path, status)) continue;
    if (S_ISDIR(status.st_mode)) {
      entries.emplace_back(path, QuorvelPath::kKindFolder);
    } else {
      entries.emplace_back(path, QuorvelPath::kKindFile);
      entries.back().size = static_cast<int32_t>(static_cast<uint32_t>(status.st_size));
    }
  }
  return entries;
}

int32_t CQuorvelOSLinux::MoveToTrash(const std::string& path, QuorvelAuthorization* authorization, bool remove) {
  if (authorization != nullptr) return kFileOpFailed;  // no administrator operations here
  if (!PathExists(path)) return kFileOpMissingSource;
  if (remove) {
    ::remove(path.c_str());
  } else if (!MoveIntoTrash(path)) {
    return kFileOpFailed;
  }
  return PathExists(path) ? kFileOpFailed : kFileOpDone;
}

int32_t CQuorvelOSLinux::CopyPath(const std::string& from, const std::string& to, QuorvelAuthorization* authorization) {
  if (authorization != nullptr) return kFileOpFailed;  // no administrator operations here
  struct stat source {};
  if (::lstat(from.c_str(), &source) != 0) return kFileOpMissingSource;
  // A folder is copied by making its copy first, which fails (3) where
  // anything stands; a file or link meets an existing destination as 2.
  struct stat destination {};
  if (!S_ISDIR(source.st_mode) && ::lstat(to.c_str(), &destination) == 0) return kFileOpDestinationExists;

  if (S_ISLNK(source.st_mode)) {
    std::unique_ptr<char[]> target(new char[kCopyBlockBytes]);
    const ssize_t length = ::readlink(from.c_str(), target.get(), kCopyBlockBytes);
    if (length <= 0 || static_cast<size_t>(length) >= kCopyBlockBytes) return kFileOpFailed;
    const std::string targetText(target.get(), static_cast<size_t>(length));
    // A relative target is read from the link's own folder, as the system does.
    std::string resolved = targetText;
    if (targetText.front() != '/') {
      const size_t slash = from.rfind('/');
      resolved = (slash == std::string::npos ? std::string() : from.substr(0, slash + 1)) + targetText;
    }
    struct stat targetStatus {};
    if (::lstat(resolved.c_str(), &targetStatus) == 0 &&
        (S_ISDIR(targetStatus.st_mode) || S_ISLNK(targetStatus.st_mode)))
      return kFileOpFailed;
    if (::symlink(targetText.c_str(), to.c_str()) == 0) return kFileOpDone;
    if (errno == ENOENT) return kFileOpMissingSource;
    return errno == EEXIST ? kFileOpDestinationExists : kFileOpFailed;
  }

  if (S_ISREG(source.st_mode)) return CopyFileBytes(from, to, source.st_mode);
  if (!S_ISDIR(source.st_mode)) return kFileOpFailed;  // devices, pipes and sockets are not copied

  if (IsSameOrInside(from, to)) return kFileOpFailed;
  const std::string folder = QuorvelXdg::StripTrailingSlashes(to);
  const size_t slash = folder.rfind('/');
  const std::string toParent = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
  const std::string toName = slash == std::string::npos ? folder : folder.substr(slash + 1);
  if (!MakeFolder(toParent, toName, nullptr)) return kFileOpFailed;
  for (const std::string& name : ListFolderNames(from)) {
    if (name == "." || name == "..") continue;
    const int32_t result = CopyPath(from + "/" + name, to + "/" + name, nullptr);
    if (result != kFileOpDone) return result;
  }
  return kFileOpDone;
}
