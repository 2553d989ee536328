#pragma once
// Process-wide state that every instance of one module shares (each bundle has
// its own copy): the alerts already shown, the additional preset packs, the
// default preset and the registered plug-in identifiers (the copied snapshot
// is a state record: state/records/SnapshotRecord.h);
// plus the shared locale and upper-casing. Each piece has a lock of its own
// and is built on first use, so nothing here runs or throws during static
// initialisation.

#include <cstdint>
#include <locale>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CQuorvelOS;

// ---- alerts shown once --------------------------------------------------------

// Shows the alert through ShowAlert; with `once`, only the first time this
// title and text meet in the process (until ForgetShownMessages).
int32_t ShowMessageOnce(CQuorvelOS& os, const std::string& title, const std::string& text, int32_t kind, bool once,
                        void* spare);
// True when the key was not yet shown, and marks it shown.
bool MarkMessageShown(const std::string& key);
// The last engine of the process is gone: alerts may be shown again.
void ForgetShownMessages();

// ---- additional preset packs ----------------------------------------------------
// The operations change only the sets. When one reports a change, the caller
// (outside any lock of ours) writes the returned set to its list setting and
// starts a preset rescan.

namespace QuorvelPresetPacks {

// A pack met while scanning the preset folders; blank names are ignored.
void RegisterKnown(const std::string& name);
// Into the added / hidden set; false (nothing to write) when the pack is not
// known or already there. `after` receives the whole set after the change.
bool Add(const std::string& name, std::set<std::string>& after);
bool Hide(const std::string& name, std::set<std::string>& after);
// Out of the added / hidden set; false when not known or not there.
bool Remove(const std::string& name, std::set<std::string>& after);
bool Unhide(const std::string& name, std::set<std::string>& after);
// Empties the set; false when it was empty. ClearAdded hands back what was in
// it, whose installed presets the collection then deletes.
bool ClearAdded(std::set<std::string>& removed);
bool ClearHidden();

bool IsAdded(const std::string& name);   // known and added
bool IsHidden(const std::string& name);  // known and hidden
bool IsNew(const std::string& name);     // known, neither added nor hidden
// Whether a preset of this pack is listed by the scan.
bool IsListed(const std::string& name);
std::set<std::string> Added();
std::set<std::string> Hidden();
std::set<std::string> NewPacks();
bool HasNewPacks();

// The two list settings, read when an effect is created.
void LoadChoices(const std::vector<std::string>& added, const std::vector<std::string>& hidden);

}  // namespace QuorvelPresetPacks

// ---- default preset ---------------------------------------------------------------

std::string GetDefaultPresetUUID();
void SetDefaultPresetUUID(const std::string& uuid);
// The model's setter: starts from the setting's current value; the same UUID
// again removes the default, another one replaces it. Returns the new value,
// which the caller writes back to the setting.
std::string ToggleDefaultPresetUUID(const std::string& settingValue, const std::string& uuid);

// ---- registered plug-in identifiers --------------------------------------------------

void RegisterPluginIdGlobally(const std::string& pluginId);
std::set<std::string> GetRegisteredPluginIds();

// ---- locale and upper-casing -----------------------------------------------------------

// The first of name, name + ".UTF-8", "C.UTF-8" that the system has, else the
// classic "C" locale. Never throws.
std::locale QuorvelMakeLocale(const std::string& name);
// The shared locale, named by GetLocaleName ("en_US"), built on first use.
const std::locale& QuorvelSharedLocale();
// Upper-cases UTF-8 text through UCS-4 with the locale's wide character
// classes; text that is not valid UTF-8 comes back unchanged.
std::string QuorvelToUpper(const std::string& text);
std::string QuorvelToUpper(const std::string& text, const std::locale& locale);
