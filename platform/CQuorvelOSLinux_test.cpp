/*
 * Pins down what the Linux provider answers and that the CQuorvelOS handle passes calls on
 * faithfully. The handle tests put a provider with telling answers behind it, while the rest call
 * CQuorvelOSLinux directly. Encoding and digest tests use published vectors, and others cover
 * refused input, identifiers, path composition and fixed answers. Alerts go to a record outside
 * the provider object, which tests empty by taking it.
 */
#include "platform/linux/CQuorvelOSLinux.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "platform/CQuorvelOS.h"
#include "platform/QuorvelAlerts.h"

namespace {

QuorvelBytes Bytes(const std::string& text) { return QuorvelBytes(text.begin(), text.end()); }

TEST(CQuorvelOS, HandlesComeAndGo) {
  for (int i = 0; i < 1000; ++i) {
    CQuorvelOS os;
    // Each handle is destroyed at the end of its round, so this covers 1000 full build and release
    // cycles.
    ASSERT_NE(os.provider, nullptr);
  }
}

TEST(CQuorvelOS, FirstFolderOfEveryKindIsNotEmpty) {
  CQuorvelOS os;
  // GetFirstFolder gives an empty string for an empty list, so this also requires at least one
  // folder for each kind from -1 to 12.
  for (PluginKind kind = -1; kind <= 12; ++kind) EXPECT_FALSE(os.GetFirstFolder(kind).empty()) << kind;
}

// A provider whose answers name the call and its arguments.
class AnsweringProvider : public CQuorvelOSLinux {
 public:
  QuorvelStringList GetFolders(PluginKind kind) override {
    // The second entry lets the test tell the whole list from its first folder.
    return {"folders " + std::to_string(kind), "second"};
  }
  QuorvelStringList GetPluginFolders(PluginKind kind) override { return {"plugins " + std::to_string(kind)}; }
  std::string GetBundleExtension(PluginKind kind) override { return "extension " + std::to_string(kind); }
  bool IsPointOnScreen(float x, float y) override {
    lastPoint = {x, y};
    // The answer depends on the order of the arguments: (5.5, 2.0) gives true, and swapping them
    // would give false.
    return x > y;
  }
  std::pair<float, float> lastPoint{};
};

// The handle hands each call to the provider's operation of the same name,
// with the same arguments, and returns its answer.
TEST(CQuorvelOS, HandleCallsReachTheProviderUnchanged) {
  auto provider = std::make_unique<AnsweringProvider>();
  // Taken before the move empties the smart pointer. It stays usable because os owns the provider
  // until the test ends.
  AnsweringProvider* answers = provider.get();
  CQuorvelOS os(std::move(provider));
  EXPECT_EQ(os.GetFolders(7), (QuorvelStringList{"folders 7", "second"}));
  // GetFirstFolder has no counterpart in the provider. It asks GetFolders(3) and keeps the front
  // of "folders 3", "second".
  EXPECT_EQ(os.GetFirstFolder(3), "folders 3");
  EXPECT_EQ(os.GetPluginFolders(1), QuorvelStringList{"plugins 1"});
  EXPECT_EQ(os.GetBundleExtension(8), "extension 8");
  EXPECT_TRUE(os.IsPointOnScreen(5.5f, 2.0f));
  EXPECT_EQ(answers->lastPoint, std::make_pair(5.5f, 2.0f));
  EXPECT_FALSE(os.IsPointOnScreen(1.0f, 2.0f));
}

TEST(CQuorvelOSLinux, ReservedAndStandInOperationsAnswerNothing) {
  CQuorvelOSLinux os;
  os.ReservedActionA();
  os.ReservedActionB();
  EXPECT_EQ(os.GetReservedTextA(), "");
  EXPECT_EQ(os.GetReservedTextB(), "");
  EXPECT_TRUE(os.GetReservedListA().empty());
  EXPECT_TRUE(os.GetReservedListB().empty());
  EXPECT_EQ(os.GetReservedInteger(), -1);
  EXPECT_EQ(os.GetReservedValue(), 0);
  EXPECT_EQ(os.CreateOpenFileDialog(), nullptr);
  EXPECT_EQ(os.CreateSaveFileDialog(), nullptr);
  EXPECT_FALSE(os.GetDialogOptionA());
  EXPECT_TRUE(os.GetDialogOptionB());
  // The input is deliberately out of alphabetical order, so a sorting implementation would fail
  // here.
  EXPECT_EQ(os.ArrangeList({"b", "a"}), (QuorvelStringList{"b", "a"}));
  EXPECT_EQ(os.CreateAuthorization(), nullptr);
  EXPECT_EQ(os.LoadImage("/nonexistent.png"), nullptr);
  EXPECT_FALSE(os.IsApplicationRunning("/usr/bin"));
  EXPECT_FALSE(os.IsPointOnScreen(10.f, 10.f));
  EXPECT_TRUE(os.GetScreenSizes().empty());
  EXPECT_TRUE(os.GetVisibleScreenSizes().empty());
  const QuorvelWindowRect rect = os.GetWindowRect(nullptr);
  EXPECT_EQ(rect.left + rect.top + rect.bottom + rect.height + rect.width, 0);
  // A handle is a real object even though querying it gives 0, so it has to be released. Releasing
  // null must be accepted too.
  void* handle = os.CreateNamedHandle("name");
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(os.QueryNamedHandle(handle), 0);
  os.ReleaseNamedHandle(handle);
  os.ReleaseNamedHandle(nullptr);
  EXPECT_EQ(os.GetLocaleName(), "en_US");
  EXPECT_EQ(os.GetTempFolder(), "/tmp/");
}

TEST(CQuorvelOSLinux, AlertsReachTheSinkAtOnce) {
  CQuorvelOSLinux os;
  // Empties the record first, so that alerts from earlier tests do not upset the count of two
  // below.
  QuorvelTakeRecordedAlerts();
  // Kind 1 would wait for the user on the desktop; here nothing may block.
  EXPECT_EQ(os.ShowAlert("Title", "Blocking kind", 1, nullptr), 0);
  EXPECT_EQ(os.ShowAlert("Other", "Notice kind", 0, nullptr), 0);
  const auto alerts = QuorvelTakeRecordedAlerts();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].title, "Title");
  EXPECT_EQ(alerts[0].message, "Blocking kind");
  EXPECT_EQ(alerts[0].kind, 1);
  EXPECT_EQ(alerts[1].title, "Other");
  // Taking the alerts also removes them, so a second take finds none.
  EXPECT_TRUE(QuorvelTakeRecordedAlerts().empty());
}

TEST(CQuorvelOSLinux, AlertRecordStaysSmall) {
  CQuorvelOSLinux os;
  // With 500 alerts and at most 64 kept, old ones must be dropped. The last entry must still be
  // "499", so a record that stopped accepting when full would fail.
  for (int i = 0; i < 500; ++i) os.ShowAlert("t", std::to_string(i), 0, nullptr);
  const auto alerts = QuorvelTakeRecordedAlerts();
  ASSERT_FALSE(alerts.empty());
  EXPECT_LE(alerts.size(), 64u);
  EXPECT_EQ(alerts.back().message, "499");
}

TEST(CQuorvelOSLinux, EnvironmentValues) {
  CQuorvelOSLinux os;
  const std::string name = "QUORVEL_TEST_ENVIRONMENT_VALUE";
  EXPECT_EQ(os.GetEnvironmentValue(name), "");
  EXPECT_FALSE(os.HasEnvironmentValue(name));
  // A variable set to an empty value still exists. GetEnvironmentValue gives "" in both cases, so
  // only HasEnvironmentValue tells them apart.
  EXPECT_EQ(os.SetEnvironmentValue(name, "", true), 0);
  EXPECT_TRUE(os.HasEnvironmentValue(name));
  EXPECT_EQ(os.SetEnvironmentValue(name, "first", true), 0);
  // With overwriting off, an existing value is left alone and the call still returns 0, which is
  // why "first" is read next.
  EXPECT_EQ(os.SetEnvironmentValue(name, "second", false), 0);
  EXPECT_EQ(os.GetEnvironmentValue(name), "first");
  EXPECT_EQ(os.SetEnvironmentValue(name, "third", true), 0);
  EXPECT_EQ(os.GetEnvironmentValue(name), "third");
}

TEST(CQuorvelOSLinux, Base64Vectors) {
  CQuorvelOSLinux os;
  // RFC 4648 section 10.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(os.Base64Encode(Bytes(plain)), encoded);
    EXPECT_EQ(os.Base64Decode(encoded), Bytes(plain));
  }
  // Covers each byte value, zero included. 256 bytes are 85 groups of three and one left over, so
  // the text is 344 characters long and ends in two padding signs. At that length an encoder that
  // wraps its lines would show a break.
  QuorvelBytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  const std::string text = os.Base64Encode(all);
  EXPECT_EQ(text.find_first_of("\r\n "), std::string::npos);
  EXPECT_EQ(os.Base64Decode(text), all);
}

TEST(CQuorvelOSLinux, Base64RefusesInvalidText) {
  CQuorvelOSLinux os;
  // Covers characters outside the alphabet, a missing padding sign, a space, a trailing newline,
  // and padding in the wrong place. "Z===" carries just 6 bits, too few for a byte. A refusal
  // gives the same empty result as decoding "", so the result alone does not tell them apart.
  for (const char* bad : {"Zm9v!", "Zm9", "Zm 9v", "Z===", "Zg=a", "Zg==Zg==", "*m9v", "Zm9v\n"})
    EXPECT_TRUE(os.Base64Decode(bad).empty()) << bad;
}

TEST(CQuorvelOSLinux, Md5Vectors) {
  CQuorvelOSLinux os;
  // RFC 1321 appendix A.5.
  const std::pair<const char*, const char*> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The 80-digit input is longer than one 64-byte MD5 block, so it also exercises carrying state
  // from block to block. Digests are expected in lower case.
  for (const auto& [plain, digest] : vectors) EXPECT_EQ(os.Md5Hex(Bytes(plain)), digest);
}

TEST(CQuorvelOSLinux, UuidForm) {
  CQuorvelOSLinux os;
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string uuid = os.NewUuid();
    // 32 hexadecimal digits and four dashes. ASSERT stops the test here, before the loop and the
    // index 14 below rely on that length.
    ASSERT_EQ(uuid.size(), 36u);
    for (size_t k = 0; k < uuid.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23)
        EXPECT_EQ(uuid[k], '-');
      else
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(uuid[k])) && !std::islower(uuid[k])) << uuid;
    }
    EXPECT_EQ(uuid[14], '4');  // random version
    seen.insert(uuid);
  }
  // A set drops duplicates, so a size of 100 means that no two identifiers were equal.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(CQuorvelOSLinux, NormalizePathComposes) {
  CQuorvelOSLinux os;
  // A plain e followed by a combining acute accent, three bytes in all, becomes the single
  // two-byte letter é.
  EXPECT_EQ(os.NormalizePath("e\xCC\x81"), "\xC3\xA9");
  // Hangul jamo (three UTF-8 bytes each) compose into one syllable.
  EXPECT_EQ(os.NormalizePath("\xE1\x84\x80\xE1\x85\xA1"), "\xEA\xB0\x80");
  EXPECT_EQ(os.NormalizePath("/already/composed/\xC3\xA9"), "/already/composed/\xC3\xA9");
  // Invalid UTF-8 comes back unchanged.
  EXPECT_EQ(os.NormalizePath("bad\xFF\xFEtext"), "bad\xFF\xFEtext");
  EXPECT_EQ(os.NormalizePath(""), "");
}

TEST(CQuorvelOSLinux, PlatformStringToUtf8) {
  CQuorvelOSLinux os;
  EXPECT_EQ(os.PlatformStringToUtf8("text", 0, 0), "text");
  // The text comes back only when both numbers are 0; another value in either one gives an empty
  // string, as does a null pointer.
  EXPECT_EQ(os.PlatformStringToUtf8("text", 1, 0), "");
  EXPECT_EQ(os.PlatformStringToUtf8("text", 0, 2), "");
  EXPECT_EQ(os.PlatformStringToUtf8(nullptr, 0, 0), "");
}

TEST(CQuorvelOSLinux, TwentyFourHourClockInTheCLocale) {
  CQuorvelOSLinux os;
  EXPECT_TRUE(os.Uses24HourClock());  // tests run without a locale of their own
}

}  // namespace
