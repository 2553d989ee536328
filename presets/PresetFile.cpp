/*
 * Turns preset records into the bytes of a preset file and back, and moves those bytes to and from
 * disk. Reading runs in fixed stages: envelope and identifier, version, decompression, a count of
 * fields, the real parse, and last the owner and uuid of each preset; a stage that refuses ends
 * the read. Writing builds the whole file in memory, puts it in a temporary file beside the target
 * and renames that over it. The public functions turn standard exceptions into a false or empty
 * answer, while the helpers in the unnamed namespaces may throw.
 */
#include "presets/PresetFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <exception>
#include <optional>
#include <set>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include "Quorvel.File.QPT.pb.h"
#include "core/ModuleHooks.h"
#include "platform/CQuorvelOS.h"
#include "platform/QuorvelFileRead.h"
#include "platform/QuorvelText.h"
#include "presets/PresetImageStore.h"
#include "state/HostChunk.h"
#include "state/InternalChunk.h"
#include "state/StateFamilies.h"
#include "state/StateWarnings.h"
#include "state/ZstdFrame.h"

namespace {

using Quorvel::File::QPT::QPT;

// With a four-byte extension the longest uuid makes a name of 132 bytes, well within the 255 a
// folder usually allows.
constexpr std::size_t kMaxPresetUuidLength = 128;

// The serialised preset list and how it is stored.
struct PresetPayload {
    // Zero while data holds the list, which may be empty; otherwise the error number put in the
    // user's warning.
    int code = 0;
    std::string data;
};

// Only Zstandard means compressed: any other value is taken as raw bytes. The
// frame may declare no more than kMaxPresetPayloadSize, so a crafted size is
// refused before anything is allocated.
PresetPayload DecompressPresetPayload(const QPT& file)
{
    PresetPayload payload;
    if (file.preset_data_compression() != QPT::QPT_INTERNAL_COMPRESSION_ZSTANDARD) {
        payload.data = file.preset_data();
        return payload;
    }
    std::optional<std::string> unpacked = QuorvelZstd::DecompressFrame(file.preset_data(), kMaxPresetPayloadSize);
    if (!unpacked)
        payload.code = kPresetErrorDecompress;
    else
        payload.data = std::move(*unpacked);
    return payload;
}

// Counts the fields of a serialised message, those of nested messages too,
// without building anything; false once more than `budget` are seen or the
// bytes are not a message of that type.
bool FieldsWithin(google::protobuf::io::CodedInputStream& input, const google::protobuf::Descriptor& type,
                  int64_t& budget, int depth)
{
    using google::protobuf::internal::WireFormatLite;
    // The recursion follows the input, so its depth is capped to protect the stack: the list
    // itself is depth 0, and a message at depth 65 is refused.
    if (depth > 64)
        return false;
    while (const uint32_t tag = input.ReadTag()) {
        // A field is charged before its content is looked at. A preset holding two plain fields
        // costs three: one for itself and two for them.
        if (--budget < 0)
            return false;
        const google::protobuf::FieldDescriptor* field = type.FindFieldByNumber(WireFormatLite::GetTagFieldNumber(tag));
        // Only message fields are entered. A string or bytes field is skipped whole and costs one,
        // however long it is.
        if (field && field->type() == google::protobuf::FieldDescriptor::TYPE_MESSAGE &&
            WireFormatLite::GetTagWireType(tag) == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
            uint32_t length = 0;
            if (!input.ReadVarint32(&length))
                return false;
            // Confines the nested call to the declared length, and the message has to end exactly
            // there. PopLimit then restores the outer limit, without which the fields after this
            // one could not be read.
            const auto limit = input.PushLimit(static_cast<int>(length));
            if (!FieldsWithin(input, *field->message_type(), budget, depth + 1) || !input.ConsumedEntireMessage() ||
                input.BytesUntilLimit() != 0)
                return false;
            input.PopLimit(limit);
        } else if (!WireFormatLite::SkipField(&input, tag)) {
            return false;
        }
    }
    // ReadTag gives 0 at a proper end and also on a tag it cannot read; this call tells the two
    // apart.
    return input.ConsumedEntireMessage();
}

// A few kilobytes of file can unpack to millions of empty records; a list of
// more fields than any real collection holds is refused unparsed.
bool PresetListWithinLimits(const std::string& bytes)
{
    google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                 static_cast<int>(bytes.size()));
    // Counted down through a reference, so the whole tree shares one budget rather than each
    // message having its own.
    int64_t budget = kMaxPresetListFields;
    return FieldsWithin(input, *Quorvel::Data::Preset::PresetData::descriptor(), budget, 0);
}

// Singular or plural goes by how many presets the file holds, not by how many are foreign: one
// foreign preset in a bundle of two gives "these presets".
std::string ForeignPresetText(const std::string& pluginName, bool bBundle)
{
    return std::string("Cannot load ") +
           (bBundle ? "these presets since they belong" : "this preset since it belongs") + " to " + pluginName +
           ".";
}

// Data that is not a preset file is refused without a message, while a version, corruption or
// ownership problem warns the user. Presets are appended as they are accepted, so a foreign preset
// in second place returns false with the first already in the list.
bool ReadPresets(const IQuorvelStateModel* model, std::string_view bytes, std::vector<PresetRecord>& presets,
                 bool readImages, const std::string& uuidFilter, bool acceptForeign)
{
    QPT file;
    // ParseFromArray takes an int, so the size is compared with INT_MAX before the cast.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX) ||
        !file.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())) ||
        file.identifier() != kPresetFileIdentifier)
        return false;

    // Version 2.0 is refused here, before its payload is touched; 1.1 and 0.3 warn and are read;
    // 1.0.9 is read without a warning, since the patch number is not looked at.
    const auto& version = file.preset_version_number();
    if (version.major() >= 2) {
        ShowVersionIncompatibleWarning("preset");
        return false;
    }
    if (version.minor() > 0)
        ShowVersionIncompatibleWarning("preset");  // and read on

    const PresetPayload payload = DecompressPresetPayload(file);
    if (payload.code != 0) {
        ShowStateWarning(PresetCorruptDataText(payload.code));
        return false;
    }
    Quorvel::Data::Preset::PresetData data;
    // The order of the tests matters: the size must fit an int before either parser gets it, and
    // the fields are counted before the real parse builds objects for them.
    if (payload.data.size() > static_cast<std::size_t>(INT_MAX) || !PresetListWithinLimits(payload.data) ||
        !data.ParseFromArray(payload.data.data(), static_cast<int>(payload.data.size()))) {
        ShowStateWarning(PresetCorruptDataText(kPresetErrorParse));
        return false;
    }

    const std::string ownId = ModuleFourCharacterId();
    int iAccepted = 0;
    for (const auto& preset : data.presets()) {
        // Comes before the uuid filter, so a foreign preset ahead of the wanted one refuses the
        // read even though its uuid does not match.
        if (!acceptForeign && preset.plugin_metadata().id() != ownId) {
            ShowStateWarning(ForeignPresetText(preset.plugin_metadata().name(), data.presets_size() > 1));
            return false;
        }
        if (!uuidFilter.empty() && preset.preset_metadata().uuid() != uuidFilter)
            continue;
        presets.push_back(PresetRecordFromMessage(preset, model));
        ++iAccepted;
        // Stops at the first match; presets after it are not examined, neither for their owner nor
        // for a second use of the uuid.
        if (!uuidFilter.empty())
            break;
    }
    // With a filter the count is 0 or 1 because of the break above, so this catches a uuid that
    // was not found.
    if (!uuidFilter.empty() && iAccepted != 1)
        return false;

    if (readImages && file.has_image_data()) {
        // The pictures are parsed and not kept: the store is filled only when
        // the user picks a picture.
        Quorvel::Data::Preset::ImageData images;
        // The result of unpacking does not change the answer: the presets are already accepted by
        // now.
        file.image_data().UnpackTo(&images);
    }
    return true;
}

std::string BuildFile(const std::vector<PresetRecord>& records)
{
    QPT file;
    file.set_identifier(std::string(kPresetFileIdentifier));
    auto* version = file.mutable_preset_version_number();
    version->set_major(kPresetFileVersionMajor);
    version->set_minor(kPresetFileVersionMinor);
    version->set_patch(kPresetFileVersionPatch);

    Quorvel::Data::Preset::PresetData data;
    for (const PresetRecord& record : records)
        *data.add_presets() = PresetRecordToMessage(record);
    std::string serialised = data.SerializeAsString();
    // When compression fails the list is stored raw and marked so, and the reader takes it as it
    // is. The text is moved only in that branch, because the compressor needs it first.
    if (std::optional<std::string> frame = QuorvelZstd::CompressFrame(serialised, kPresetCompressionLevel)) {
        file.set_preset_data(std::move(*frame));
        file.set_preset_data_compression(QPT::QPT_INTERNAL_COMPRESSION_ZSTANDARD);
    } else {
        file.set_preset_data(std::move(serialised));
        file.set_preset_data_compression(QPT::QPT_INTERNAL_COMPRESSION_NONE);
    }
    file.set_preset_data_format(QPT::QPT_INTERNAL_FORMAT_PROTOBUF);

    Quorvel::Data::Preset::ImageData images;
    auto& map = *images.mutable_images();
    for (const PresetRecord& record : records) {
        const std::string& key = record.preset_metadata.m_sImageKey;
        // Presets that share a picture share one entry, and the lookup saves fetching and encoding
        // it again. A key the store answers with no bytes still gets an entry, with empty text.
        if (!key.empty() && map.find(key) == map.end())
            map[key] = QuorvelBase64Encode(GetPresetImage(key));
    }
    // Packed even when the map is empty, so the picture part is present in each file written.
    file.mutable_image_data()->PackFrom(images);
    return file.SerializeAsString();
}

// --- files ---------------------------------------------------------------------

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_iFd(fd) {}
    ~FileDescriptor() { Close(); }
    // A copy would close the same descriptor number a second time, when it may already belong to
    // another file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return m_iFd; }
    // May be called again: once closed it answers true and does nothing. The number is dropped
    // even if close fails, so the destructor does not try it again.
    bool Close()
    {
        if (m_iFd < 0)
            return true;
        const bool bClosed = ::close(m_iFd) == 0;
        m_iFd = -1;
        return bClosed;
    }

private:
    int m_iFd;
};

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take only part of the bytes: if 4 of 10 were taken, the next round offers
        // the remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// A name in the target's folder that no other save, in this process or
// another, uses at the same time, that no folder scan takes for a preset, and
// that stays short whatever the target is called.
std::string TempPathBeside(const std::string& path)
{
    // The process id separates processes and the counter separates saves within one. For
    // "/p/A.qpt" the first name is "/p/.preset-save.<pid>.0.tmp"; a path without a slash gives a
    // name in the current folder.
    static std::atomic<unsigned long long> s_iCounter{0};
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return folder + ".preset-save." + std::to_string(::getpid()) + "." + std::to_string(s_iCounter.fetch_add(1)) +
           ".tmp";
}

bool ReplaceFile(const std::string& path, std::string_view bytes)
{
    const std::string temp = TempPathBeside(path);
    // O_EXCL makes open fail when the name already exists, so another file is not written over.
    // Failing here needs no clean-up, as nothing was created.
    FileDescriptor file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.Get() < 0)
        return false;
    // The data reaches the disk before the rename, so a crash never leaves an
    // empty preset under the old name.
    const bool bWritten = WriteAll(file.Get(), bytes) && ::fsync(file.Get()) == 0 && file.Close();
    // The rename swaps the name in one step because both files are in the same folder: a reader
    // opens either the old file or the complete new one.
    if (bWritten && ::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    // Does nothing if the chain above got as far as closing; after a failed write or fsync it
    // releases the descriptor before the name is removed.
    file.Close();
    ::unlink(temp.c_str());
    return false;
}

}  // namespace

bool ReadPresetFileBytes(const std::string& path, std::string& bytes)
{
    // Not blocking on open: a named pipe in a preset folder must not stall a scan.
    return ReadRegularFileBytes(path, kMaxPresetFileSize, bytes);
}

namespace {

// The ranges are spelled out so that the locale has no say, as it would with isalnum. There is no
// '/' among them, so a uuid stays a single name within its folder.
bool IsSafeUuidCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '{' || c == '}';
}

}  // namespace

std::string PresetCorruptDataText(int errorNumber)
{
    return std::string("WARNING: This preset contains corrupt data and cannot be read by the plug-in. Please contact ") +
           kSupportContactAddress + ". ERROR " + std::to_string(errorNumber);
}

// A list without presets still gives bytes, since the identifier and version are there. That
// leaves the empty string free to mean failure, which WritePresetFileAt relies on.
std::string WriteQPTFile(const std::vector<PresetRecord>& records)
{
    try {
        return BuildFile(records);
    } catch (const std::exception&) {
        return {};
    }
}

bool ReadQPTFile(const IQuorvelStateModel* model, std::string_view bytes, std::vector<PresetRecord>& presets,
                 bool readImages, const std::string& uuidFilter, bool acceptForeign)
{
    try {
        return ReadPresets(model, bytes, presets, readImages, uuidFilter, acceptForeign);
    } catch (const std::exception&) {
        return false;
    }
}

// The flags are cleared in the caller's records themselves and stay cleared when the save fails.
// Records without a state or without process details are passed over.
bool WritePresetFileAt(std::vector<PresetRecord>& records, const std::string& path)
{
    for (PresetRecord& record : records) {
        if (record.process_state && record.process_state->processDetails) {
            record.process_state->processDetails->bypass = false;
            record.process_state->processDetails->smooth_bypass = false;
        }
    }
    try {
        const std::string bytes = WriteQPTFile(records);
        return !bytes.empty() && ReplaceFile(path, bytes);
    } catch (const std::exception&) {
        return false;
    }
}

bool ReadPresetFileAt(std::vector<PresetRecord>& presets, const std::string& path, const IQuorvelStateModel* model)
{
    try {
        std::string bytes;
        if (!ReadPresetFileBytes(path, bytes))
            return false;
        return ReadQPTFile(model, bytes, presets, true, std::string(), false);
    } catch (const std::exception&) {
        return false;
    }
}

bool IsSafePresetUuid(std::string_view uuid)
{
    // Refusing a leading '.' rules out "." and ".." as well as hidden names; a dot further on, as
    // in "A.1", is accepted.
    if (uuid.empty() || uuid.size() > kMaxPresetUuidLength || uuid.front() == '.')
        return false;
    for (char c : uuid)
        if (!IsSafeUuidCharacter(c))
            return false;
    return true;
}

std::string UserPresetFilePath(const std::string& uuid, const std::string& extension)
{
    if (!IsSafePresetUuid(uuid))
        return {};
    CQuorvelOS os;
    // Nothing is put between folder and uuid, so the folder text has to end in its own separator.
    return os.provider->GetUserPresetFolder(Quorvel::ModuleProductName()) + uuid + "." + extension;
}
