// Track information by source, host features and companion-application items.

#include "core/CQuorvelModel.h"
#include "core/Project.h"

namespace {

// Each bit gates host input for one item and is tested against m_iDawFeatureMask. With a mask of
// 0x21 the host may supply name and colour, but a host track number is dropped because 0x21 & 0x2
// is 0.
constexpr std::int32_t kMaskTrackName = 0x1;
constexpr std::int32_t kMaskTrackNumber = 0x2;
constexpr std::int32_t kMaskTrackColour = 0x20;

}  // namespace

// An index that fails IsSource yields an empty string instead of reading outside the array, so a
// caller cannot tell a bad source from a stored empty name.
std::string CQuorvelModel::GetTrackName(std::int32_t iSource) const
{
    return IsSource(iSource) ? m_vecTrackName[iSource] : std::string();
}

// Name, UUID, colour and number each keep their own current source index, so the four current
// values can come from different sources at the same time.
std::string CQuorvelModel::GetCurrentTrackName() const { return GetTrackName(m_iTrackNameSource); }

std::string CQuorvelModel::GetTrackUuid(std::int32_t iSource) const
{
    return IsSource(iSource) ? m_vecTrackUuid[iSource] : std::string();
}

std::string CQuorvelModel::GetCurrentTrackUuid() const { return GetTrackUuid(m_iTrackUuidSource); }

std::int32_t CQuorvelModel::GetTrackColour(std::int32_t iSource) const
{
    return IsSource(iSource) ? m_vecTrackColour[iSource] : 0;
}

std::int32_t CQuorvelModel::GetCurrentTrackColour() const { return GetTrackColour(m_iTrackColourSource); }

std::int32_t CQuorvelModel::GetTrackNumber(std::int32_t iSource) const
{
    // -1 stands for "no number" here, and SetTrackNumber gives it the same meaning when deciding
    // whether a source may take over.
    return IsSource(iSource) ? m_vecTrackNumber[iSource] : -1;
}

std::int32_t CQuorvelModel::GetCurrentTrackNumber() const { return GetTrackNumber(m_iTrackNumberSource); }
std::int32_t CQuorvelModel::GetTrackNameSource() const { return m_iTrackNameSource; }
std::int32_t CQuorvelModel::GetTrackUuidSource() const { return m_iTrackUuidSource; }
std::int32_t CQuorvelModel::GetTrackColourSource() const { return m_iTrackColourSource; }
std::int32_t CQuorvelModel::GetTrackNumberSource() const { return m_iTrackNumberSource; }
bool CQuorvelModel::IsTrackNameFromHost() const { return m_bTrackNameFromHost; }
bool CQuorvelModel::IsTrackColourFromHost() const { return m_bTrackColourFromHost; }
bool CQuorvelModel::IsTrackNumberFromHost() const { return m_bTrackNumberFromHost; }
std::int32_t CQuorvelModel::GetSelectSource() const { return m_iSelectSource; }

std::int32_t CQuorvelModel::GetSelect(std::int32_t iSource) const
{
    return IsSource(iSource) ? m_vecSelect[iSource] : -1;
}

std::int32_t CQuorvelModel::GetDawFeatures() const { return m_iDawFeatures; }
std::int32_t CQuorvelModel::GetDawFeatureMask() const { return m_iDawFeatureMask; }
bool CQuorvelModel::GetHostFeatureFlag() const { return m_bHostFeatureFlag; }
std::int32_t CQuorvelModel::GetTrackNameRequest() const { return m_iTrackNameRequest; }
std::int32_t CQuorvelModel::GetTrackNumberRequest() const { return m_iTrackNumberRequest; }
std::int32_t CQuorvelModel::GetTrackColourRequest() const { return m_iTrackColourRequest; }
bool CQuorvelModel::IsFavouriteTrack() const { return m_bFavouriteTrack; }
CQuorvelModel::StringList CQuorvelModel::GetFavouriteLimitedTracks() const { return m_vecFavouriteLimitedTracks; }
bool CQuorvelModel::IsMainOutVolumeSelected() const { return m_bMainOutVolumeSelected; }
std::string CQuorvelModel::GetMainOutVolumeUuid() const { return m_strMainOutVolumeUuid; }
std::int32_t CQuorvelModel::GetSubSystemCollection() const { return m_iSubSystemCollection; }
CQuorvelModel::StringList CQuorvelModel::GetCustomNames() const { return m_vecCustomNames; }

// The name and colour share their rules; only the members differ.
template <class T>
static void SetTrackItem(CQuorvelModel& model, std::array<T, kSourceCount>& aValues,
                         std::int32_t& iCurrentSource, bool& bFromHost, std::int32_t iMaskBit,
                         std::int32_t iDawFeatureMask, const T& value, std::int32_t iSource)
{
    if (iSource < 0 || iSource >= kSourceCount)
        return;
    // A host value whose feature bit is off is dropped before anything is stored, so the old host
    // value, the current source and the from-host flag all stay as they were.
    if (iSource == kSourceHost && (iDawFeatureMask & iMaskBit) == 0)
        return;
    // The value is stored even when iSource is not the current source, so it is ready if that
    // source is selected later. Writing an equal value raises no notification here, but the source
    // and flag steps below still run.
    if (!(aValues[iSource] == value)) {
        aValues[iSource] = value;
        model.NotifyChange(QuorvelChange::kTrackInfo);
    }
    // Takeover rules: a current companion source yields to any other source that writes, a user
    // source yields only to the host, and any other current source stays. For example, if the
    // companion is current and the user writes a name, the user becomes current; a later host
    // write then moves it to the host, and further user writes are stored without being shown as
    // current.
    if (iCurrentSource == kSourceCompanion) {
        if (iSource != kSourceCompanion) {
            iCurrentSource = iSource;
            model.NotifyChange(QuorvelChange::kTrackInfo);
        }
    } else if (iCurrentSource == kSourceUser && iSource == kSourceHost) {
        iCurrentSource = kSourceHost;
        model.NotifyChange(QuorvelChange::kTrackInfo);
    }
    // The flag is only ever raised here, on the first accepted host write; lowering it again takes
    // a call to the matching FromHost setter. One host write can therefore notify up to three
    // times: for the value, the source and this flag.
    if (iSource == kSourceHost && !bFromHost) {
        bFromHost = true;
        model.NotifyChange(QuorvelChange::kTrackInfo);
    }
}

void CQuorvelModel::SetTrackName(const std::string& sName, std::int32_t iSource)
{
    SetTrackItem(*this, m_vecTrackName, m_iTrackNameSource, m_bTrackNameFromHost, kMaskTrackName,
                 m_iDawFeatureMask, sName, iSource);
}

void CQuorvelModel::SetTrackColour(std::int32_t iColour, std::int32_t iSource)
{
    SetTrackItem(*this, m_vecTrackColour, m_iTrackColourSource, m_bTrackColourFromHost,
                 kMaskTrackColour, m_iDawFeatureMask, iColour, iSource);
}

// Kept apart from SetTrackItem because numbers follow two extra rules: -1 does not displace the
// companion through the ordinary takeover, and the engine source takes over from whichever source
// is current.
void CQuorvelModel::SetTrackNumber(std::int32_t iNumber, std::int32_t iSource)
{
    if (!IsSource(iSource))
        return;
    if (iSource == kSourceHost && (m_iDawFeatureMask & kMaskTrackNumber) == 0)
        return;
    if (m_vecTrackNumber[iSource] != iNumber) {
        m_vecTrackNumber[iSource] = iNumber;
        NotifyChange(QuorvelChange::kTrackInfo);
    }
    // With the companion current, a user write of -1 is stored but the companion stays current; a
    // user write of 7 makes the user current, and GetCurrentTrackNumber then returns 7.
    if (m_iTrackNumberSource == kSourceCompanion && iNumber != -1) {
        m_iTrackNumberSource = iSource;
        if (iSource != kSourceCompanion)
            NotifyChange(QuorvelChange::kTrackInfo);
    } else if (m_iTrackNumberSource == kSourceUser && iSource == kSourceHost) {
        m_iTrackNumberSource = kSourceHost;
        NotifyChange(QuorvelChange::kTrackInfo);
    } else if (iSource == kSourceEngine) {
        // The old state must be read before the assignment below, or the comparison would always
        // report the engine as already current and the switch would go unannounced. This branch is
        // also reached when the engine writes -1 while the companion is current.
        const bool bWasCurrent = m_iTrackNumberSource == kSourceEngine;
        m_iTrackNumberSource = kSourceEngine;
        if (!bWasCurrent)
            NotifyChange(QuorvelChange::kTrackInfo);
    }
    // An engine number counts as host-supplied for this flag, whereas for name and colour only
    // kSourceHost raises it.
    if ((iSource == kSourceHost || iSource == kSourceEngine) && !m_bTrackNumberFromHost) {
        m_bTrackNumberFromHost = true;
        NotifyChange(QuorvelChange::kTrackInfo);
    }
}

// Selects the source directly, without the takeover rules of SetTrackName, so it can also move
// back from the host to the user or companion. The host can be chosen only while its name bit is
// set in the mask. A later SetTrackName may move the source again.
void CQuorvelModel::SetTrackNameSource(std::int32_t iSource)
{
    if (!IsSource(iSource) || (iSource == kSourceHost && (m_iDawFeatureMask & kMaskTrackName) == 0))
        return;
    if (m_iTrackNameSource == iSource)
        return;
    m_iTrackNameSource = iSource;
    NotifyChange(QuorvelChange::kTrackInfo);
}

void CQuorvelModel::SetTrackNumberSource(std::int32_t iSource)
{
    if (!IsSource(iSource) || (iSource == kSourceHost && (m_iDawFeatureMask & kMaskTrackNumber) == 0))
        return;
    if (m_iTrackNumberSource == iSource)
        return;
    m_iTrackNumberSource = iSource;
    NotifyChange(QuorvelChange::kTrackInfo);
}

void CQuorvelModel::SetTrackColourSource(std::int32_t iSource)
{
    if (!IsSource(iSource) || (iSource == kSourceHost && (m_iDawFeatureMask & kMaskTrackColour) == 0))
        return;
    if (m_iTrackColourSource == iSource)
        return;
    m_iTrackColourSource = iSource;
    NotifyChange(QuorvelChange::kTrackInfo);
}

void CQuorvelModel::SetTrackUuidSource(std::int32_t iSource)
{
    // The UUID has no feature bit in this group of masks, so the host can be selected here
    // whatever m_iDawFeatureMask holds.
    if (!IsSource(iSource))
        return;
    if (m_iTrackUuidSource == iSource)
        return;
    m_iTrackUuidSource = iSource;
    NotifyChange(QuorvelChange::kTrackInfo);
}

// Passing false re-arms the flag: the next accepted host name sets it again and notifies, even if
// the name itself is unchanged.
void CQuorvelModel::SetTrackNameFromHost(bool bFlag)
{
    if (m_bTrackNameFromHost == bFlag)
        return;
    m_bTrackNameFromHost = bFlag;
    NotifyChange(QuorvelChange::kTrackInfo);
}

void CQuorvelModel::SetTrackUuidFromHost(bool bFlag)
{
    if (m_bTrackUuidFromHost == bFlag)
        return;
    m_bTrackUuidFromHost = bFlag;
    NotifyChange(QuorvelChange::kTrackInfo);
}

void CQuorvelModel::SetTrackNumberFromHost(bool bFlag)
{
    if (m_bTrackNumberFromHost == bFlag)
        return;
    m_bTrackNumberFromHost = bFlag;
    NotifyChange(QuorvelChange::kTrackInfo);
}

void CQuorvelModel::SetTrackColourFromHost(bool bFlag)
{
    if (m_bTrackColourFromHost == bFlag)
        return;
    m_bTrackColourFromHost = bFlag;
    NotifyChange(QuorvelChange::kTrackInfo);
}

void CQuorvelModel::SetSelect(std::int32_t iValue, std::int32_t iSource)
{
    // The range check must come first, since the short-circuit keeps a bad index from reaching
    // m_vecSelect.
    if (!IsSource(iSource) || m_vecSelect[iSource] == iValue)
        return;
    m_vecSelect[iSource] = iValue;
    NotifyChange(QuorvelChange::kTrackInfo);
}

void CQuorvelModel::SetSelectSource(std::int32_t iSource)
{
    if (IsSource(iSource))
        m_iSelectSource = iSource;
}

// The three request setters announce kTrackRequests instead of kTrackInfo, so a request change can
// be told apart from a change to the track data itself.
void CQuorvelModel::SetTrackNameRequest(std::int32_t iValue)
{
    if (m_iTrackNameRequest == iValue)
        return;
    m_iTrackNameRequest = iValue;
    NotifyChange(QuorvelChange::kTrackRequests);
}

void CQuorvelModel::SetTrackNumberRequest(std::int32_t iValue)
{
    if (m_iTrackNumberRequest == iValue)
        return;
    m_iTrackNumberRequest = iValue;
    NotifyChange(QuorvelChange::kTrackRequests);
}

void CQuorvelModel::SetTrackColourRequest(std::int32_t iValue)
{
    if (m_iTrackColourRequest == iValue)
        return;
    m_iTrackColourRequest = iValue;
    NotifyChange(QuorvelChange::kTrackRequests);
}

// Bits can only be added here, and the return value is the set before the call, which lets the
// caller work out what was new. With 0x1 held, adding 0x3 stores 0x3 and returns 0x1, so 0x2 is
// the new bit. This set is separate from m_iDawFeatureMask and does not open the host gate in the
// track setters.
std::int32_t CQuorvelModel::AddDawFeatures(std::int32_t iBits)
{
    const std::int32_t iBefore = m_iDawFeatures;
    m_iDawFeatures |= iBits;
    if (m_iDawFeatures != iBefore)
        NotifyChange(QuorvelChange::kHostFeatures);
    return iBefore;
}

void CQuorvelModel::SetDawFeatureBits(std::int32_t iBits, bool bOn)
{
    // Only the bits named in iBits change. Turning off 0x20 in a mask of 0x23 leaves 0x03, after
    // which host colours are ignored; colours already stored and the current source are not
    // touched.
    const std::int32_t iMask = bOn ? (m_iDawFeatureMask | iBits) : (m_iDawFeatureMask & ~iBits);
    if (iMask == m_iDawFeatureMask)
        return;
    m_iDawFeatureMask = iMask;
    NotifyChange(QuorvelChange::kHostFeatures);
}

// Replaces the whole mask, so bits absent from iMask are switched off; use SetDawFeatureBits to
// change some and keep the rest.
void CQuorvelModel::SetDawFeatureMask(std::int32_t iMask)
{
    if (iMask == m_iDawFeatureMask)
        return;
    m_iDawFeatureMask = iMask;
    NotifyChange(QuorvelChange::kHostFeatures);
}

void CQuorvelModel::SetHostFeatureFlag(bool bFlag)
{
    if (bFlag == m_bHostFeatureFlag)
        return;
    m_bHostFeatureFlag = bFlag;
    NotifyChange(QuorvelChange::kHostFeatures);
}

void CQuorvelModel::SetFavouriteTrack(bool bFlag)
{
    if (bFlag == m_bFavouriteTrack)
        return;
    m_bFavouriteTrack = bFlag;
    NotifyChange(QuorvelChange::kTrackInfo);
}

void CQuorvelModel::SetFavouriteLimitedTracks(const StringList& vTracks)
{
    if (vTracks == m_vecFavouriteLimitedTracks)
        return;
    m_vecFavouriteLimitedTracks = vTracks;
    NotifyChange(QuorvelChange::kTrackInfo);
}

void CQuorvelModel::SetMainOutVolumeSelected(bool bFlag)
{
    if (bFlag == m_bMainOutVolumeSelected)
        return;
    m_bMainOutVolumeSelected = bFlag;
    NotifyChange(QuorvelChange::kTrackInfo);
}

void CQuorvelModel::SetMainOutVolumeUuid(const std::string& sUuid)
{
    if (sUuid == m_strMainOutVolumeUuid)
        return;
    m_strMainOutVolumeUuid = sUuid;
    NotifyChange(QuorvelChange::kTrackInfo);
}

void CQuorvelModel::SetSubSystemCollection(std::int32_t iValue)
{
    if (iValue == m_iSubSystemCollection)
        return;
    m_iSubSystemCollection = iValue;
    NotifyChange(QuorvelChange::kCollection);
}

bool CQuorvelModel::ClearSubSystemCollection(std::int64_t iA, std::int64_t iB, std::int64_t iC,
                                             std::int64_t iD)
{
    // The project gets the first say, and the first member of its result tells whether it dealt
    // with the request. m_pProject is dereferenced unconditionally, so it must be set before this
    // is called.
    const bool bHandled = m_pProject->ClearCollectionHook(this, iA, iB, iC, iD).first;
    // The local reset to 0 is the fallback for when the hook declines, and it notifies only if
    // there was something to clear. The return value reports the hook's answer, so false also
    // covers the case where the value was cleared here.
    if (!bHandled && m_iSubSystemCollection != 0) {
        m_iSubSystemCollection = 0;
        NotifyChange(QuorvelChange::kCollection);
    }
    return bHandled;
}

void CQuorvelModel::SetCustomNames(const StringList& vNames) { m_vecCustomNames = vNames; }
