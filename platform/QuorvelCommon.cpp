/*
 * Holds process-wide state shared by all users of the program's common code: messages already
 * shown, preset pack choices, the default preset and the registered plug-in identifiers. Each
 * group sits in its own function-local static with its own mutex, and callers receive copies,
 * never references into the sets. The rest picks a locale, falling back step by step, and
 * upper-cases UTF-8 text with it.
 */
#include "platform/QuorvelCommon.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/CQuorvelOS.h"
#include "platform/QuorvelText.h"

namespace {

struct MessagesShown {
  std::mutex mutex;
  std::set<std::string> keys;
};
MessagesShown& g_MessagesShown() {
  static MessagesShown shown;
  return shown;
}

// The three sets are independent: a name may be both added and hidden, and the choices may name
// packs that are not known, since LoadChoices does not check them. One mutex covers all three, so
// a query sees them in a consistent state.
struct PresetPacks {
  std::mutex mutex;
  std::set<std::string> known;
  std::set<std::string> added;
  std::set<std::string> hidden;
};
PresetPacks& g_PresetPacks() {
  static PresetPacks packs;
  return packs;
}

struct DefaultPreset {
  std::mutex mutex;
  std::string uuid;
};
DefaultPreset& g_DefaultPresetUUID() {
  static DefaultPreset preset;
  return preset;
}

struct RegisteredPluginIds {
  std::mutex mutex;
  std::set<std::string> ids;
};
RegisteredPluginIds& g_RegisteredPluginIds() {
  static RegisteredPluginIds registered;
  return registered;
}

// An empty name counts as blank too, because all_of is true for an empty range. The unsigned char
// parameter matters: isspace is undefined for negative values.
bool IsBlank(const std::string& name) {
  return std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// Inserts into or erases from one of the pack sets under the lock.
bool ChangePackSet(std::set<std::string> PresetPacks::*which, const std::string& name, bool insert,
                   std::set<std::string>& after) {
  PresetPacks& packs = g_PresetPacks();
  std::lock_guard<std::mutex> lock(packs.mutex);
  // An unknown pack is reported like a change that had no effect: false, with the caller's set
  // left alone.
  if (packs.known.count(name) == 0) return false;
  std::set<std::string>& set = packs.*which;
  const bool changed = insert ? set.insert(name).second : set.erase(name) > 0;
  // Copied while the lock is still held, so the caller gets exactly the state its own change
  // produced. Without a change, after keeps its old content.
  if (changed) after = set;
  return changed;
}

}  // namespace

// ---- alerts shown once --------------------------------------------------------

bool MarkMessageShown(const std::string& key) {
  MessagesShown& shown = g_MessagesShown();
  std::lock_guard<std::mutex> lock(shown.mutex);
  // Testing and marking are one step under the lock, so of two threads with the same key only one
  // gets true.
  return shown.keys.insert(key).second;
}

void ForgetShownMessages() {
  MessagesShown& shown = g_MessagesShown();
  std::lock_guard<std::mutex> lock(shown.mutex);
  shown.keys.clear();
}

int32_t ShowMessageOnce(CQuorvelOS& os, const std::string& title, const std::string& text, int32_t kind, bool once,
                        void* spare) {
  // With once false the key is not even recorded, so a later call with once true still shows the
  // message. A held-back message returns 0.
  if (once && !MarkMessageShown(title + " " + text)) return 0;
  return os.provider->ShowAlert(title, text, kind, spare);  // outside the lock
}

// ---- additional preset packs ----------------------------------------------------

namespace QuorvelPresetPacks {

void RegisterKnown(const std::string& name) {
  if (IsBlank(name)) return;
  PresetPacks& packs = g_PresetPacks();
  std::lock_guard<std::mutex> lock(packs.mutex);
  packs.known.insert(name);
}

bool Add(const std::string& name, std::set<std::string>& after) {
  return ChangePackSet(&PresetPacks::added, name, true, after);
}
bool Hide(const std::string& name, std::set<std::string>& after) {
  return ChangePackSet(&PresetPacks::hidden, name, true, after);
}
bool Remove(const std::string& name, std::set<std::string>& after) {
  return ChangePackSet(&PresetPacks::added, name, false, after);
}
bool Unhide(const std::string& name, std::set<std::string>& after) {
  return ChangePackSet(&PresetPacks::hidden, name, false, after);
}

// Hands the old set to the caller, so it can tell which packs were dropped. When nothing was added
// it returns false and leaves removed untouched.
bool ClearAdded(std::set<std::string>& removed) {
  PresetPacks& packs = g_PresetPacks();
  std::lock_guard<std::mutex> lock(packs.mutex);
  if (packs.added.empty()) return false;
  removed = std::move(packs.added);
  // A moved-from set is valid but its content is unspecified; clearing makes it certainly empty.
  packs.added.clear();
  return true;
}

bool ClearHidden() {
  PresetPacks& packs = g_PresetPacks();
  std::lock_guard<std::mutex> lock(packs.mutex);
  if (packs.hidden.empty()) return false;
  packs.hidden.clear();
  return true;
}

bool IsAdded(const std::string& name) {
  PresetPacks& packs = g_PresetPacks();
  std::lock_guard<std::mutex> lock(packs.mutex);
  // A loaded choice for a pack that is not registered stays stored but answers false here until
  // RegisterKnown has named it.
  return packs.known.count(name) != 0 && packs.added.count(name) != 0;
}

bool IsHidden(const std::string& name) {
  PresetPacks& packs = g_PresetPacks();
  std::lock_guard<std::mutex> lock(packs.mutex);
  return packs.known.count(name) != 0 && packs.hidden.count(name) != 0;
}

bool IsNew(const std::string& name) {
  PresetPacks& packs = g_PresetPacks();
  std::lock_guard<std::mutex> lock(packs.mutex);
  return packs.known.count(name) != 0 && packs.added.count(name) == 0 && packs.hidden.count(name) == 0;
}

bool IsListed(const std::string& name) {
  PresetPacks& packs = g_PresetPacks();
  std::lock_guard<std::mutex> lock(packs.mutex);
  // Unlike IsAdded this does not ask whether the pack is known, and hiding wins over adding.
  return packs.added.count(name) != 0 && packs.hidden.count(name) == 0;
}

std::set<std::string> Added() {
  PresetPacks& packs = g_PresetPacks();
  std::lock_guard<std::mutex> lock(packs.mutex);
  return packs.added;
}

std::set<std::string> Hidden() {
  PresetPacks& packs = g_PresetPacks();
  std::lock_guard<std::mutex> lock(packs.mutex);
  return packs.hidden;
}

std::set<std::string> NewPacks() {
  PresetPacks& packs = g_PresetPacks();
  std::lock_guard<std::mutex> lock(packs.mutex);
  std::set<std::string> fresh;
  // With known A, B and C, added A and hidden B, only C is new.
  for (const std::string& name : packs.known)
    if (packs.added.count(name) == 0 && packs.hidden.count(name) == 0) fresh.insert(name);
  return fresh;
}

// NewPacks takes the lock itself, and the mutex is not recursive, so this must not be called with
// the lock held.
bool HasNewPacks() { return !NewPacks().empty(); }

void LoadChoices(const std::vector<std::string>& added, const std::vector<std::string>& hidden) {
  PresetPacks& packs = g_PresetPacks();
  std::lock_guard<std::mutex> lock(packs.mutex);
  // Replaces the earlier choices instead of merging with them; duplicates in the lists collapse in
  // the set.
  packs.added = std::set<std::string>(added.begin(), added.end());
  packs.hidden = std::set<std::string>(hidden.begin(), hidden.end());
}

}  // namespace QuorvelPresetPacks

// ---- default preset ---------------------------------------------------------------

std::string GetDefaultPresetUUID() {
  DefaultPreset& preset = g_DefaultPresetUUID();
  std::lock_guard<std::mutex> lock(preset.mutex);
  return preset.uuid;
}

void SetDefaultPresetUUID(const std::string& uuid) {
  DefaultPreset& preset = g_DefaultPresetUUID();
  std::lock_guard<std::mutex> lock(preset.mutex);
  preset.uuid = uuid;
}

std::string ToggleDefaultPresetUUID(const std::string& settingValue, const std::string& uuid) {
  DefaultPreset& preset = g_DefaultPresetUUID();
  std::lock_guard<std::mutex> lock(preset.mutex);
  // The comparison is with the caller's setting, not with the stored value. Setting "a" and uuid
  // "a" clear the default; setting "b" and uuid "a" make it "a".
  preset.uuid = settingValue == uuid ? std::string() : uuid;
  return preset.uuid;
}

// ---- registered plug-in identifiers --------------------------------------------------

void RegisterPluginIdGlobally(const std::string& pluginId) {
  RegisteredPluginIds& registered = g_RegisteredPluginIds();
  std::lock_guard<std::mutex> lock(registered.mutex);
  registered.ids.insert(pluginId);
}

std::set<std::string> GetRegisteredPluginIds() {
  RegisteredPluginIds& registered = g_RegisteredPluginIds();
  std::lock_guard<std::mutex> lock(registered.mutex);
  return registered.ids;
}

// ---- locale and upper-casing -----------------------------------------------------------

std::locale QuorvelMakeLocale(const std::string& name) {
  // "en_US" alone is not a locale on Linux; a machine may have none but C.UTF-8.
  for (const std::string& candidate : {name, name + ".UTF-8", std::string("C.UTF-8")}) {
    if (candidate.empty()) continue;
    try {
      // The constructor throws for a name the system does not have, and the loop then tries the
      // next candidate.
      return std::locale(candidate);
    } catch (const std::exception&) {
    }
  }
  // The classic locale is always present, so the function returns a usable one even if every
  // candidate fails.
  return std::locale::classic();
}

const std::locale& QuorvelSharedLocale() {
  // Initialised once, on the first call, and thread-safe by the language rules; a later change of
  // the system locale is not noticed.
  static const std::locale locale = [] {
    // Stays in force if creating the CQuorvelOS or asking it throws.
    std::string name = "en_US";
    try {
      CQuorvelOS os;
      name = os.provider->GetLocaleName();
    } catch (const std::exception&) {
    }
    return QuorvelMakeLocale(name);
  }();
  return locale;
}

std::string QuorvelToUpper(const std::string& text, const std::locale& locale) {
  std::optional<std::u32string> wide = QuorvelUtf8ToUcs4(text);
  // Text that cannot be converted comes back unchanged rather than partly upper-cased.
  if (!wide) return text;
  static_assert(sizeof(wchar_t) == sizeof(char32_t), "upper-casing relies on 32-bit wide characters");
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(locale);
  // The facet maps one character to one character, so a letter whose capital form needs two, such
  // as the German sharp s, is not expanded.
  for (char32_t& c : *wide) c = static_cast<char32_t>(ctype.toupper(static_cast<wchar_t>(c)));
  return QuorvelUcs4ToUtf8(*wide);
}

std::string QuorvelToUpper(const std::string& text) { return QuorvelToUpper(text, QuorvelSharedLocale()); }
