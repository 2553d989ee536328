/*
 * Checks how QuorvelPath splits path text, what an empty record holds, and that names keep their
 * bytes until ComparableName composes them. The splitting cases sit in a table that one test
 * walks, comparing every field of the result.
 */
#include "platform/QuorvelPath.h"

#include <gtest/gtest.h>

namespace {

// One input with the parts expected from it; the rows below fill these fields by position, so
// their order matters.
struct PathCase {
  const char* input;
  int32_t kind;
  const char* fullPath;
  const char* folderPath;
  const char* folderName;
  const char* fileName;
  const char* baseName;
  const char* extension;
  const char* fullPathBackslash;
  const char* folderPathBackslash;
};

// "/a/b/" keeps its trailing separator only in the backslash form, which is built before a
// folder's last "/" is dropped. The extension follows the last "." of the whole path, so "/a.d/b"
// gives "d/b" while baseName stays "b". Without any "/", as in "plain.name", only the full paths
// and the extension are filled.
const PathCase kCases[] = {
    {"/a/b/c.txt", 2, "/a/b/c.txt", "/a/b", "b", "c.txt", "c", "txt", "\\a\\b\\c.txt", "\\a\\b"},
    {"/a/b/", 1, "/a/b", "/a", "a", "b", "b", "", "\\a\\b\\", "\\a"},
    {"/a.d/b", 2, "/a.d/b", "/a.d", "a.d", "b", "b", "d/b", "\\a.d\\b", "\\a.d"},
    {"\\a\\b\\c.txt", 2, "/a/b/c.txt", "/a/b", "b", "c.txt", "c", "txt", "\\a\\b\\c.txt", "\\a\\b"},
    {"plain.name", 2, "plain.name", "", "", "", "", "name", "plain.name", ""},
    {"plain", 2, "plain", "", "", "", "", "", "plain", ""},
    {"/top.txt", 2, "/top.txt", "", "", "top.txt", "top", "txt", "\\top.txt", ""},
    {"/a/b.c/", 1, "/a/b.c", "/a", "a", "b.c", "b.c", "c", "\\a\\b.c\\", "\\a"},
    {"/a/.", 1, "/a/.", "/a", "a", ".", ".", "", "\\a\\.", "\\a"},
    {"/x/archive.tar.gz", 2, "/x/archive.tar.gz", "/x", "x", "archive.tar.gz", "archive.tar", "gz",
     "\\x\\archive.tar.gz", "\\x"},
};

TEST(QuorvelPath, TakesPathsApart) {
  for (const PathCase& c : kCases) {
    // Names the failing row, since the checks sit in a shared loop.
    SCOPED_TRACE(c.input);
    const QuorvelPath path(c.input, c.kind);
    EXPECT_EQ(path.fullPath, c.fullPath);
    EXPECT_EQ(path.folderPath, c.folderPath);
    EXPECT_EQ(path.folderName, c.folderName);
    EXPECT_EQ(path.fileName, c.fileName);
    EXPECT_EQ(path.baseName, c.baseName);
    EXPECT_EQ(path.extension, c.extension);
    EXPECT_EQ(path.fullPathBackslash, c.fullPathBackslash);
    EXPECT_EQ(path.folderPathBackslash, c.folderPathBackslash);
    EXPECT_EQ(path.kind, c.kind);
    // Splitting never touches the file system, so size keeps its default.
    EXPECT_EQ(path.size, -1);
  }
}

TEST(QuorvelPath, EmptyRecord) {
  const QuorvelPath path;
  EXPECT_TRUE(path.fullPath.empty());
  EXPECT_EQ(path.kind, 0);
  EXPECT_EQ(path.size, -1);
}

// Names keep the file system's bytes (a decomposed name stays decomposed, so
// the path still opens the file); comparing goes through the composed form.
TEST(QuorvelPath, KeepsTheBytesAndComparesComposed) {
  // Six bytes here against five in the composed form, so a plain comparison of the two would fail.
  const std::string decomposed = "Caf\x65\xCC\x81";  // e + combining acute
  const QuorvelPath path("/p/" + decomposed + ".qpt", 2);
  EXPECT_EQ(path.fullPath, "/p/" + decomposed + ".qpt");
  EXPECT_EQ(path.baseName, decomposed);
  EXPECT_EQ(ComparableName(path.baseName), "Caf\xC3\xA9");
  EXPECT_EQ(ComparableName("Caf\xC3\xA9"), "Caf\xC3\xA9");
}

}  // namespace
