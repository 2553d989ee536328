/*
 * Answers NKS queries that arrive as vendor-specific calls and leaves the rest of the work to the
 * base effect. vendorSpecific tries NksQuery first and passes the call on, arguments unchanged,
 * when that returns false. Chunk calls go to the base with a fixed preset flag.
 */
#include "effect/CQuorvelEffectNKS.h"

#include <cstring>

namespace {

// {property, size in bytes, flag byte} of the size queries.
struct SizeRow {
    std::int32_t iProperty;
    std::int64_t iSize;
    std::uint8_t uFlag;
};
// For 12, 13 and 32 the sizes match the widths NksQuery stores, so change both together.
constexpr SizeRow kSizeRows[] = {{12, 4, 0}, {13, 4, 1}, {28, 1, 0}, {32, 8, 1}};

// Copies bytes because the host's untyped pointer may not be aligned for T; T sets how many bytes
// are written.
template <typename T>
void Store(void* ptr, T value) {
    std::memcpy(ptr, &value, sizeof value);
}

}  // namespace

CQuorvelEffectNKS::CQuorvelEffectNKS(Vst2::HostCallback audioMaster, int fullSetup, CQuorvelEngine* engine,
                                     const PluginFormatSettings* settings)
    : CQuorvelEffectVST(audioMaster, fullSetup, engine, settings, 1) {}

CQuorvelEffectNKS::~CQuorvelEffectNKS() = default;

// No controller refresh for these modules: both calls are the base ones.
void CQuorvelEffectNKS::resume() { CQuorvelEffectVST::resume(); }

void CQuorvelEffectNKS::setParameter(Vst2::Int32 index, float value) { CQuorvelEffectVST::setParameter(index, value); }

void CQuorvelEffectNKS::getParameterLabel(Vst2::Int32, char* text) {
    if (text)
        text[0] = 0;
}

// The host's flag is ignored and the base gets true, as in setChunk, so saving and loading use the
// same form.
Vst2::Int32 CQuorvelEffectNKS::getChunk(void** data, bool) {
    if (!data)
        return 0;
    return CQuorvelEffectVST::getChunk(data, true);
}

Vst2::Int32 CQuorvelEffectNKS::setChunk(void* data, Vst2::Int32 byteSize, bool) {
    if (!data)
        return 0;
    return CQuorvelEffectVST::setChunk(data, byteSize, true);
}

Vst2::Int32 CQuorvelEffectNKS::canDo(const char* text) {
    if (text && std::strcmp(text, "NKSCallbacks") == 0)
        return 1;
    return CQuorvelEffectVST::canDo(text);
}

Vst2::IntPtr CQuorvelEffectNKS::vendorSpecific(Vst2::Int32 index, Vst2::IntPtr value, void* ptr, float opt) {
    if (NksQuery(index, value, ptr))
        return 1;
    return CQuorvelEffectVST::vendorSpecific(index, value, ptr, opt);
}

bool CQuorvelEffectNKS::NksQuery(Vst2::Int32 index, Vst2::IntPtr value, void* ptr) {
    // Index 0x4E49000C splits into tag 0x4E49 and property 12.
    const std::int32_t tag = static_cast<std::int32_t>((static_cast<std::uint32_t>(index) >> 16) & 0xFFFF);
    const std::int32_t property = index & 0xFFFF;
    switch (tag) {
    case kTagQuery:
        switch (property) {
        case 12: if (!ptr) return false; Store<std::int32_t>(ptr, 1); return true;
        case 13: if (!ptr) return false; Store<std::int32_t>(ptr, 0); return true;
        // Answered by the return value alone, so a null ptr is accepted here.
        case 28: return true;
        case 32: if (!ptr) return false; Store<std::int64_t>(ptr, 1); return true;
        default: return false;
        }
    case kTagSizeCheck:
        // Compares the host's size in value and writes nothing, yet still needs a non-null ptr.
        return ptr && ((property == 13 && value == 4) || (property == 32 && value == 8));
    case kTagSize:
        for (const SizeRow& row : kSizeRows) {
            if (row.iProperty != property)
                continue;
            // The flag follows the 8-byte size at offset 8, so the buffer needs 9 bytes: property
            // 13 stores 4, then 1. A null ptr still counts as handled.
            if (ptr) {
                Store<std::int64_t>(ptr, row.iSize);
                static_cast<std::uint8_t*>(ptr)[sizeof(std::int64_t)] = row.uFlag;
            }
            return true;
        }
        return false;
    default:
        return false;
    }
}
