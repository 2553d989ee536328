// File operations' result codes, in the test's temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/CQuorvelOS.h"

namespace fs = std::filesystem;

namespace {

// Calls the file operations through the provider of a CQuorvelOS, while the helpers and
// std::filesystem prepare and inspect the files independently of it. No test cleans up, so each
// needs a root without leftovers: MakeFolder of "parent", for one, fails where that folder already
// stands.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("QUORVEL_TEST_ROOT");
    ASSERT_NE(root, nullptr) << "tests run through scripts/with-temp-home.sh";
    m_Dir = std::string(root) + "/work";
    m_Trash = std::string(std::getenv("XDG_DATA_HOME")) + "/Trash";
    fs::create_directories(m_Dir);
  }

  std::string Path(const std::string& name) const { return m_Dir + "/" + name; }

  static void WriteFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  IQuorvelOSAPIProvider& OS() { return *m_OS.provider; }

  CQuorvelOS m_OS;
  std::string m_Dir;
  std::string m_Trash;
};

TEST_F(Files, TestsOfPaths) {
  WriteFile(Path("f"), "x");
  fs::create_directories(Path("d"));
  fs::create_symlink(Path("d"), Path("link"));
  // The link itself exists but its target does not. PathExists follows it and answers false.
  fs::create_symlink(Path("gone"), Path("dangling"));
  EXPECT_TRUE(OS().PathExists(Path("f")));
  EXPECT_FALSE(OS().IsFolder(Path("f")));
  EXPECT_TRUE(OS().IsFolder(Path("d")));
  EXPECT_TRUE(OS().IsFolder(Path("link")));  // links are followed
  EXPECT_FALSE(OS().PathExists(Path("dangling")));
  EXPECT_FALSE(OS().PathExists(Path("missing")));
}

TEST_F(Files, StreamsAndRename) {
  {
    // The enclosing braces end the stream's life, so the payload is flushed and the file closed
    // before it is opened for reading.
    std::ofstream out = OS().OpenOutputFile(Path("s.bin"), std::ios::binary);
    ASSERT_TRUE(out.good());
    out << "payload";
  }
  std::ifstream in = OS().OpenInputFile(Path("s.bin"), std::ios::binary);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "payload");
  EXPECT_TRUE(OS().OpenInputFile(Path("none"), std::ios::binary).fail());

  WriteFile(Path("old"), "new contents");
  WriteFile(Path("target"), "replaced");
  // The target already exists and is replaced without an error.
  EXPECT_TRUE(OS().RenameFile(Path("old"), Path("target")));
  EXPECT_EQ(ReadFile(Path("target")), "new contents");
  // The first rename took "old" away, so this one has no source.
  EXPECT_FALSE(OS().RenameFile(Path("old"), Path("x")));
}

TEST_F(Files, CreateFolder) {
  EXPECT_TRUE(OS().CreateFolder(Path("a/b/c")));
  EXPECT_TRUE(fs::is_directory(Path("a/b/c")));
  // An existing folder counts as success here, unlike in MakeFolder, which reports false for it.
  EXPECT_TRUE(OS().CreateFolder(Path("a/b/c")));
  EXPECT_TRUE(OS().CreateFolder(Path("a/b/trailing/")));
  // A file standing at the path is not a folder.
  WriteFile(Path("file"), "x");
  EXPECT_FALSE(OS().CreateFolder(Path("file")));
  EXPECT_TRUE(fs::is_regular_file(Path("file")));
  // A plain file in the middle of the path stops the chain, since no folder can be made below it.
  EXPECT_FALSE(OS().CreateFolder(Path("file/below")));
}

TEST_F(Files, MakeFolderCreatesTheWholeChain) {
  // None of x, y and z exists yet; they are made on the way to the leaf.
  EXPECT_TRUE(OS().MakeFolder(Path("x/y/z"), "leaf", nullptr));
  EXPECT_TRUE(fs::is_directory(Path("x/y/z/leaf")));
  EXPECT_FALSE(OS().MakeFolder(Path("x/y/z"), "leaf", nullptr));  // already there
  EXPECT_TRUE(OS().MakeFolder(Path("x"), "second", nullptr));
  struct stat status {};
  ASSERT_EQ(::stat(Path("x/second").c_str(), &status), 0);
  // The write bits of group and others are left out of the comparison: 0755 and 0775 both pass,
  // 0700 does not.
  EXPECT_EQ(status.st_mode & 0777 & ~0022u, 0755u & ~0022u);
}

TEST_F(Files, MakeFolderTakesOneNameInsideItsParent) {
  ASSERT_TRUE(OS().MakeFolder(m_Dir, "parent", nullptr));
  // None of these is the plain name of one new child: they are empty, name the parent itself or
  // something above it, or contain a slash.
  for (const char* name : {"", ".", "..", "../outside", "a/b", "/abs"})
    EXPECT_FALSE(OS().MakeFolder(Path("parent"), name, nullptr)) << "name \"" << name << "\"";
  // This is where "../outside" would have landed, next to the parent instead of in it.
  EXPECT_FALSE(fs::exists(Path("outside")));
  EXPECT_FALSE(fs::exists(Path("parent/a")));
  EXPECT_TRUE(OS().MakeFolder(Path("parent") + "/", "trailing", nullptr));
  // The parent is missing and ends in two slashes; it is still created, along with the leaf.
  EXPECT_TRUE(OS().MakeFolder(Path("new") + "//", "leaf", nullptr));
  EXPECT_TRUE(fs::is_directory(Path("new/leaf")));
}

TEST_F(Files, Listings) {
  EXPECT_TRUE(OS().ListFolderNames(Path("missing")).empty());
  EXPECT_TRUE(OS().ListFolderEntries(Path("missing")).empty());
  fs::create_directories(Path("empty"));
  QuorvelStringList names = OS().ListFolderNames(Path("empty"));
  std::sort(names.begin(), names.end());
  // An existing empty folder still lists "." and "..", while a missing one gives an empty list.
  // Code that walks the names has to skip these two.
  EXPECT_EQ(names, (QuorvelStringList{".", ".."}));

  WriteFile(Path("list/file.qpt"), "12345");
  fs::create_directories(Path("list/sub"));
  fs::create_symlink(Path("nowhere"), Path("list/dangling"));
  std::vector<QuorvelPath> entries = OS().ListFolderEntries(Path("list"));
  // A folder is read in no fixed order, so the entries are sorted to make the indexes below hold:
  // ".", "..", "file.qpt", "sub".
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.fileName < b.fileName; });
  ASSERT_EQ(entries.size(), 4u);  // the dangling link is skipped
  EXPECT_EQ(entries[0].fileName, ".");
  EXPECT_EQ(entries[0].kind, 1);
  EXPECT_EQ(entries[1].fileName, "..");
  EXPECT_EQ(entries[1].kind, 1);
  EXPECT_EQ(entries[2].fileName, "file.qpt");
  EXPECT_EQ(entries[2].kind, 2);
  // The five bytes of "12345". A folder has no size of its own and reports -1.
  EXPECT_EQ(entries[2].size, 5);
  EXPECT_EQ(entries[2].baseName, "file");
  EXPECT_EQ(entries[2].folderPath, Path("list"));
  EXPECT_EQ(entries[3].fileName, "sub");
  EXPECT_EQ(entries[3].kind, 1);
  EXPECT_EQ(entries[3].size, -1);
}

TEST_F(Files, MoveToTrashKeepsTheFileAndWritesItsInfo) {
  WriteFile(Path("My Preset.qpt"), "preset bytes");
  EXPECT_EQ(OS().MoveToTrash(Path("My Preset.qpt"), nullptr, false), 0);
  EXPECT_FALSE(fs::exists(Path("My Preset.qpt")));
  EXPECT_EQ(ReadFile(m_Trash + "/files/My Preset.qpt"), "preset bytes");
  const std::string info = ReadFile(m_Trash + "/info/My Preset.qpt.trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\n", 0), 0u) << info;
  // The space becomes %20 while the slashes stay as they are. The folder part is compared
  // unencoded, so the test root must not contain characters that need encoding.
  std::string encoded = Path("My%20Preset.qpt");
  EXPECT_NE(info.find("\nPath=" + encoded + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("\nDeletionDate="), std::string::npos) << info;

  // A second entry of the same name gets a name of its own.
  WriteFile(Path("My Preset.qpt"), "second");
  EXPECT_EQ(OS().MoveToTrash(Path("My Preset.qpt"), nullptr, false), 0);
  // The number goes after the extension, and the information file takes the same numbered name,
  // which keeps the pair together. The first entry is left as it was.
  EXPECT_EQ(ReadFile(m_Trash + "/files/My Preset.qpt.1"), "second");
  EXPECT_TRUE(fs::exists(m_Trash + "/info/My Preset.qpt.1.trashinfo"));
  EXPECT_EQ(ReadFile(m_Trash + "/files/My Preset.qpt"), "preset bytes");
}

TEST_F(Files, MoveToTrashOfFoldersAndLinks) {
  WriteFile(Path("folder/inside"), "x");
  EXPECT_EQ(OS().MoveToTrash(Path("folder"), nullptr, false), 0);
  EXPECT_TRUE(fs::exists(m_Trash + "/files/folder/inside"));

  WriteFile(Path("target"), "x");
  fs::create_symlink(Path("target"), Path("link"));
  EXPECT_EQ(OS().MoveToTrash(Path("link"), nullptr, false), 0);
  // is_symlink looks at the entry itself, which shows that the link was moved and not a copy of
  // its target.
  EXPECT_TRUE(fs::is_symlink(m_Trash + "/files/link"));
  EXPECT_TRUE(fs::exists(Path("target")));  // the link goes, not what it names
}

TEST_F(Files, MoveToTrashResultCodes) {
  EXPECT_EQ(OS().MoveToTrash(Path("missing"), nullptr, false), 1);
  EXPECT_EQ(OS().MoveToTrash(Path("missing"), nullptr, true), 1);
  EXPECT_FALSE(fs::exists(m_Trash + "/files/missing"));

  WriteFile(Path("full/file"), "x");
  // With the last argument true a folder goes only when empty: 3 while the file is inside, then 0
  // for the file and 0 for the folder.
  EXPECT_EQ(OS().MoveToTrash(Path("full"), nullptr, true), 3);  // remove cannot take a non-empty folder
  EXPECT_TRUE(fs::exists(Path("full/file")));
  EXPECT_EQ(OS().MoveToTrash(Path("full/file"), nullptr, true), 0);
  EXPECT_EQ(OS().MoveToTrash(Path("full"), nullptr, true), 0);
  EXPECT_FALSE(fs::exists(Path("full")));
}

TEST_F(Files, CopyPathCopiesFilesNeverLinks) {
  // The text has 40003 bytes and an ending unlike the rest, so a copy that loses its tail or
  // repeats a block does not compare equal.
  WriteFile(Path("src.bin"), std::string(40000, 'q') + "end");
  EXPECT_EQ(OS().CopyPath(Path("src.bin"), Path("dst.bin"), nullptr), 0);
  EXPECT_EQ(ReadFile(Path("dst.bin")), ReadFile(Path("src.bin")));
  struct stat a {}, b {};
  ASSERT_EQ(::stat(Path("src.bin").c_str(), &a), 0);
  ASSERT_EQ(::stat(Path("dst.bin").c_str(), &b), 0);
  // Different inodes and a link count of 1 rule out a hard link, through which a change to the
  // copy would reach the original.
  EXPECT_NE(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_nlink, 1u);
  // Changing the copy leaves the original alone.
  WriteFile(Path("dst.bin"), "changed");
  EXPECT_EQ(ReadFile(Path("src.bin")).size(), 40003u);
}

TEST_F(Files, CopyPathResultCodes) {
  WriteFile(Path("src"), "x");
  WriteFile(Path("exists"), "y");
  EXPECT_EQ(OS().CopyPath(Path("missing"), Path("new"), nullptr), 1);
  // A missing destination folder gives the same code as a missing source; CopyPath does not create
  // the folders leading to a destination file.
  EXPECT_EQ(OS().CopyPath(Path("src"), Path("no/such/folder/dst"), nullptr), 1);
  // An existing destination file is refused with a code of its own and keeps its contents.
  EXPECT_EQ(OS().CopyPath(Path("src"), Path("exists"), nullptr), 2);
  EXPECT_EQ(ReadFile(Path("exists")), "y");
}

TEST_F(Files, CopyPathOfAFolderTree) {
  WriteFile(Path("tree/a.txt"), "a");
  WriteFile(Path("tree/sub/b.txt"), "b");
  fs::create_directories(Path("tree/sub/empty"));
  fs::create_symlink("a.txt", Path("tree/rel-link"));
  EXPECT_EQ(OS().CopyPath(Path("tree"), Path("copy"), nullptr), 0);
  EXPECT_EQ(ReadFile(Path("copy/a.txt")), "a");
  EXPECT_EQ(ReadFile(Path("copy/sub/b.txt")), "b");
  EXPECT_TRUE(fs::is_directory(Path("copy/sub/empty")));
  // The link's text is copied as it stands. Being relative, it now leads to a.txt inside the copy,
  // not back to the original tree.
  EXPECT_EQ(fs::read_symlink(Path("copy/rel-link")), "a.txt");
  // A folder's copy is made first: where one stands already that fails.
  EXPECT_EQ(OS().CopyPath(Path("tree"), Path("copy"), nullptr), 3);
  WriteFile(Path("plain"), "p");
  // A plain file in the way of a folder copy gives 3 as well, not the 2 that a file copy gets.
  EXPECT_EQ(OS().CopyPath(Path("tree"), Path("plain"), nullptr), 3);
  EXPECT_EQ(ReadFile(Path("plain")), "p");
}

TEST_F(Files, CopyPathStopsAtTheFirstFailure) {
  WriteFile(Path("bad/sub/a.txt"), "a");
  ASSERT_EQ(::mkfifo(Path("bad/sub/pipe").c_str(), 0644), 0);  // neither file, folder nor link
  // One entry that cannot be copied turns the result of the whole call into 3, though a.txt beside
  // it is an ordinary file. What had already reached the destination by then is not checked.
  EXPECT_EQ(OS().CopyPath(Path("bad"), Path("out"), nullptr), 3);
}

TEST_F(Files, CopyPathRefusesLinksToFoldersAndCopiesIntoItself) {
  fs::create_directories(Path("folder"));
  fs::create_symlink(Path("folder"), Path("folder-link"));
  // A link given as the source itself is refused when it leads to a folder, while links met inside
  // a tree are copied as links.
  EXPECT_EQ(OS().CopyPath(Path("folder-link"), Path("copied-link"), nullptr), 3);
  EXPECT_FALSE(fs::exists(Path("copied-link")));
  // A copy placed inside its own source could keep meeting itself while the tree is walked. It is
  // refused before the inner folder is made.
  EXPECT_EQ(OS().CopyPath(Path("folder"), Path("folder/inner"), nullptr), 3);
  EXPECT_FALSE(fs::exists(Path("folder/inner")));
}

TEST_F(Files, AdministratorOperationsAreNotAvailable) {
  EXPECT_EQ(OS().CreateAuthorization(), nullptr);
  // CreateAuthorization hands out null, so releasing null has to be harmless.
  OS().FreeAuthorization(nullptr);
  OS().RunPrivilegedCommand("/bin/true", true, nullptr);
  // Any pointer that is not null will do here. It does not lead to a real QuorvelAuthorization, so
  // an operation may test it but not read through it.
  auto* fake = reinterpret_cast<QuorvelAuthorization*>(this);
  WriteFile(Path("kept"), "x");
  // The same kind of call succeeds with a null authorization. A non-null one makes all three
  // operations fail, and the file must still be in place afterwards.
  EXPECT_EQ(OS().MoveToTrash(Path("kept"), fake, true), 3);
  EXPECT_EQ(OS().CopyPath(Path("kept"), Path("other"), fake), 3);
  EXPECT_FALSE(OS().MakeFolder(m_Dir, "admin", fake));
  EXPECT_TRUE(fs::exists(Path("kept")));
}

}  // namespace
