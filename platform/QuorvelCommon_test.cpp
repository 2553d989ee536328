/*
 * Drives the shared state through its free functions and checks what each change reports and
 * leaves behind. That state lives as long as the process and is only partly resettable: a pack
 * once scanned stays known, and so does a registered identifier. Several expectations therefore
 * need a process in which no other test has run, such as the default preset that starts empty.
 * Steps inside a test build on the ones before them, so their order matters.
 */
#include "platform/QuorvelCommon.h"

#include <gtest/gtest.h>

#include "platform/CQuorvelOS.h"
#include "platform/QuorvelAlerts.h"

namespace {

using Set = std::set<std::string>;

TEST(QuorvelCommon, OnceOnlyMessageIsShownOnceAcrossInstances) {
  // Taking the alerts also empties the record: the count of 2 further down leaves out the alert
  // already counted. This first call drops anything recorded earlier.
  QuorvelTakeRecordedAlerts();
  CQuorvelOS first, second;  // two effect instances, each with its own handle
  EXPECT_EQ(ShowMessageOnce(first, "Title", "Text", 0, true, nullptr), 0);
  EXPECT_EQ(ShowMessageOnce(second, "Title", "Text", 0, true, nullptr), 0);
  EXPECT_EQ(QuorvelTakeRecordedAlerts().size(), 1u);

  // Without the once flag it is shown every time; another text is another key.
  ShowMessageOnce(second, "Title", "Text", 0, false, nullptr);
  ShowMessageOnce(second, "Title", "Other", 0, true, nullptr);
  EXPECT_EQ(QuorvelTakeRecordedAlerts().size(), 2u);

  // The last engine went away: a new instance shows it again.
  ForgetShownMessages();
  CQuorvelOS third;
  ShowMessageOnce(third, "Title", "Text", 0, true, nullptr);
  EXPECT_EQ(QuorvelTakeRecordedAlerts().size(), 1u);
}

TEST(QuorvelCommon, PacksMustBeKnownBeforeTheyChange) {
  // The marker tells a refused change, which leaves the set alone, from one that hands back an
  // empty set.
  Set after{"untouched"};
  EXPECT_FALSE(QuorvelPresetPacks::Add("Never Scanned", after));
  EXPECT_FALSE(QuorvelPresetPacks::Hide("Never Scanned", after));
  EXPECT_EQ(after, Set{"untouched"});
  EXPECT_TRUE(QuorvelPresetPacks::Added().empty());

  // Had either blank name been registered, it would count as a new pack and HasNewPacks would be
  // true.
  QuorvelPresetPacks::RegisterKnown("");
  QuorvelPresetPacks::RegisterKnown("   ");
  EXPECT_FALSE(QuorvelPresetPacks::HasNewPacks());

  QuorvelPresetPacks::RegisterKnown("Drums");
  EXPECT_TRUE(QuorvelPresetPacks::IsNew("Drums"));
  EXPECT_TRUE(QuorvelPresetPacks::HasNewPacks());
  EXPECT_TRUE(QuorvelPresetPacks::Add("Drums", after));
  EXPECT_EQ(after, Set{"Drums"});
  // Emptied by hand to show that a refused Add does not fill in the current set either.
  after.clear();
  EXPECT_FALSE(QuorvelPresetPacks::Add("Drums", after));  // already added: nothing to write
  EXPECT_TRUE(after.empty());
  EXPECT_TRUE(QuorvelPresetPacks::IsAdded("Drums"));
  EXPECT_FALSE(QuorvelPresetPacks::IsNew("Drums"));
  EXPECT_TRUE(QuorvelPresetPacks::IsListed("Drums"));

  // Drums is still added here, as the successful Remove below proves. A pack can be in both sets,
  // and for the listing hidden wins over added.
  EXPECT_TRUE(QuorvelPresetPacks::Hide("Drums", after));
  EXPECT_TRUE(QuorvelPresetPacks::IsHidden("Drums"));
  EXPECT_FALSE(QuorvelPresetPacks::IsListed("Drums"));
  EXPECT_TRUE(QuorvelPresetPacks::Unhide("Drums", after));
  EXPECT_TRUE(after.empty());
  EXPECT_FALSE(QuorvelPresetPacks::Unhide("Drums", after));

  EXPECT_TRUE(QuorvelPresetPacks::Remove("Drums", after));
  EXPECT_FALSE(QuorvelPresetPacks::Remove("Drums", after));
  // Remove takes back the choice but not the knowledge of the pack, so it counts as new again.
  EXPECT_TRUE(QuorvelPresetPacks::IsNew("Drums"));
}

TEST(QuorvelCommon, LoadedChoicesCountOnlyOnceScanned) {
  QuorvelPresetPacks::LoadChoices({"Bass", "Keys"}, {"Vocals"});
  // Added and Hidden return the loaded names whether scanned or not, while IsAdded and IsHidden
  // also ask that the pack is known.
  EXPECT_EQ(QuorvelPresetPacks::Added(), (Set{"Bass", "Keys"}));
  EXPECT_EQ(QuorvelPresetPacks::Hidden(), Set{"Vocals"});
  EXPECT_FALSE(QuorvelPresetPacks::IsAdded("Bass"));  // no scan has met it yet
  EXPECT_FALSE(QuorvelPresetPacks::IsHidden("Vocals"));
  QuorvelPresetPacks::RegisterKnown("Bass");
  QuorvelPresetPacks::RegisterKnown("Vocals");
  QuorvelPresetPacks::RegisterKnown("Strings");
  EXPECT_TRUE(QuorvelPresetPacks::IsAdded("Bass"));
  EXPECT_TRUE(QuorvelPresetPacks::IsHidden("Vocals"));
  // Bass is added and Vocals hidden, which leaves Strings as the one known pack without a choice.
  EXPECT_EQ(QuorvelPresetPacks::NewPacks(), Set{"Strings"});

  Set removed;
  EXPECT_TRUE(QuorvelPresetPacks::ClearAdded(removed));
  // Keys was never scanned, yet it is handed back too: the whole set is returned, not just its
  // known packs.
  EXPECT_EQ(removed, (Set{"Bass", "Keys"}));
  EXPECT_TRUE(QuorvelPresetPacks::Added().empty());
  EXPECT_FALSE(QuorvelPresetPacks::ClearAdded(removed));
  EXPECT_TRUE(QuorvelPresetPacks::ClearHidden());
  EXPECT_FALSE(QuorvelPresetPacks::ClearHidden());
  EXPECT_TRUE(QuorvelPresetPacks::IsNew("Bass"));
}

TEST(QuorvelCommon, SettingTheSameDefaultPresetAgainRemovesIt) {
  EXPECT_EQ(GetDefaultPresetUUID(), "");
  EXPECT_EQ(ToggleDefaultPresetUUID("", "A"), "A");
  EXPECT_EQ(GetDefaultPresetUUID(), "A");
  // Setting and stored default move together: B replaces A, then B given again clears both.
  EXPECT_EQ(ToggleDefaultPresetUUID("A", "B"), "B");
  EXPECT_EQ(ToggleDefaultPresetUUID("B", "B"), "");
  EXPECT_EQ(GetDefaultPresetUUID(), "");
  SetDefaultPresetUUID("C");
  EXPECT_EQ(GetDefaultPresetUUID(), "C");
}

TEST(QuorvelCommon, RegisteredPluginIds) {
  RegisterPluginIdGlobally("wheg");
  RegisterPluginIdGlobally("wheg");
  RegisterPluginIdGlobally("abcd");
  // The second "wheg" adds nothing, and a set compares equal whatever the order of registration.
  EXPECT_EQ(GetRegisteredPluginIds(), (Set{"abcd", "wheg"}));
}

// This machine, like a bare host, has only C and C.UTF-8.
TEST(QuorvelCommon, LocaleFallsBackWithoutThrowing) {
  EXPECT_NO_THROW(QuorvelSharedLocale());
  EXPECT_EQ(QuorvelMakeLocale("xx_NOWHERE").name(), "C.UTF-8");
  EXPECT_EQ(QuorvelMakeLocale("").name(), "C.UTF-8");
  EXPECT_EQ(QuorvelMakeLocale("C").name(), "C");
  const std::string shared = QuorvelSharedLocale().name();
  // Which name wins depends on the locales installed, so each step of the fallback before the
  // classic one is accepted.
  EXPECT_TRUE(shared == "en_US" || shared == "en_US.UTF-8" || shared == "C.UTF-8") << shared;
}

TEST(QuorvelCommon, UpperCasesBeyondAscii) {
  EXPECT_EQ(QuorvelToUpper("abc xyz 123"), "ABC XYZ 123");
  // The bytes C3 A4 are U+00E4; its capital is U+00C4, written C3 84.
  EXPECT_EQ(QuorvelToUpper("\xC3\xA4pfel"), "\xC3\x84PFEL");           // a-umlaut
  EXPECT_EQ(QuorvelToUpper("\xCE\xB1\xCE\xB2"), "\xCE\x91\xCE\x92");   // Greek alpha beta
  // The letter after the symbol shows that conversion goes on past a character that has no
  // capital.
  EXPECT_EQ(QuorvelToUpper("\xF0\x9F\x8E\xB9 a"), "\xF0\x9F\x8E\xB9 A");  // four-byte character kept
  EXPECT_EQ(QuorvelToUpper(""), "");
}

TEST(QuorvelCommon, InvalidUtf8ComesBackUnchanged) {
  const std::string cases[] = {
      "bad\xFF", "\xC3", "\xC0\xAF",             // lone byte, cut sequence, overlong "/"
      "\xED\xA0\x80",                             // UTF-16 surrogate
      "\xF4\x90\x80\x80",                         // above U+10FFFF
      std::string("a\x80z"),
  };
  // The whole text must survive, not just the bad bytes: in "a\x80z" the valid letters a and z
  // stay lower-case too.
  for (const std::string& text : cases) {
    std::string upper;
    EXPECT_NO_THROW(upper = QuorvelToUpper(text));
    EXPECT_EQ(upper, text);
  }
}

}  // namespace
