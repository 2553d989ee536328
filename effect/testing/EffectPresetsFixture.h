#pragma once
// The effect with its preset manager through the fake host, with temporary
// preset folders and the main queue pumped by hand: in an ordinary host
// (mode 2), or inside the maker's host application (mode 5), where the test
// hands the hub's wake-ups back as the application does. The including test
// includes "tools/testhost/FakeVstHost.h" first.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Quorvel.Command.Plugin.pb.h"
#include "Quorvel.Data.LegacyPreset.pb.h"
#include "effect/CQuorvelEffectVST.h"
#include "effect/testing/EffectEntry.h"
#include "effect/testing/PassThroughEffectModel.h"
#include "effect/testing/TemporaryUserFolders.h"
#include "engine/CQuorvelEngine.h"
#include "platform/QuorvelMainQueue.h"
#include "presets/CQuorvelPresetManager.h"
#include "presets/PresetFile.h"
#include "presets/testing/PresetTestSupport.h"
#include "protocol/src/MessageHelpers.h"

extern "C" Vst2::AEffect* VSTPluginMain(Vst2::HostCallback audioMaster);

namespace QuorvelEffectPresetsTest {

namespace fs = std::filesystem;
using Vst2::AEffect;

inline const std::string kProduct = "Pultavo 1 KRV Mosk Tev Comp";
using QuorvelEffectTest::MakerHostEntry;
using QuorvelEffectTest::Object;

inline CQuorvelPresetManager* Manager(AEffect* e)
{
    return dynamic_cast<CQuorvelPresetManager*>(Object(e)->GetPresetManager());
}

inline PresetDescriptor Descriptor(const std::string& uuid, const std::string& name = "Mine")
{
    PresetDescriptor descriptor;
    descriptor.m_sUuid = uuid;
    descriptor.m_sName = name;
    return descriptor;
}

inline std::set<std::string> Tree(const fs::path& root)
{
    std::set<std::string> files;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        files.insert(it->path().string());
    return files;
}

class EffectPresets : public ::testing::Test {
protected:
    // Inside the maker's host application; set before SetUp.
    bool m_bHostApplication = false;

    void SetUp() override
    {
        m_upFolders = std::make_unique<QuorvelEffectTest::TemporaryUserFolders>("effect-presets");
        ASSERT_FALSE(m_upFolders->Root().empty());
        root = m_upFolders->Root();
        user = root / "data" / "Quorvel" / "Presets" / kProduct;
        factory = root / "sys" / "Quorvel" / "Presets" / kProduct;
        fs::create_directories(user);
        fs::create_directories(factory);
        CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_EffectPassThrough::Create);
        CQuorvelMainQueue::EnableManualPump();
        if (m_bHostApplication) {
            host.answers.vendor = "Quorvel";
            host.answers.product = "Pultavo Studio";
            host.UseEntry(&MakerHostEntry);
        } else {
            host.UseEntry(&VSTPluginMain);
        }
    }
    void TearDown() override
    {
        for (AEffect* e : open)
            host.Close(e);
        CQuorvelMainQueue::Pump();
        CQuorvelMainQueue::DisableManualPump();
        m_upFolders.reset();
    }

    AEffect* Create()
    {
        AEffect* e = host.Create();
        if (e != nullptr) {
            open.push_back(e);
            if (m_bHostApplication)
                SendToPlugin(e, Quorvel::Protocol::MakeEnvelope(Quorvel::Command::Plugin::EnablePresetManager()));
        }
        Settle(e);
        return e;
    }
    void Close(AEffect* e)
    {
        open.erase(std::find(open.begin(), open.end(), e));
        host.Close(e);
    }

    // A hub envelope as the host application hands it over.
    void SendToPlugin(AEffect* e, const Quorvel::Interface::Hub::Message& envelope)
    {
        std::string bytes = envelope.SerializeAsString();
        host.Dispatch(e, Vst2::effVendorSpecific, -5978, static_cast<Vst2::IntPtr>(bytes.size()), bytes.data());
    }

    // Lets the workers end and their notices run until nothing more moves.
    void Settle(AEffect* e)
    {
        for (int i = 0; i < 50; ++i) {
            for (AEffect* each : open)
                if (Manager(each))
                    Manager(each)->JoinWorker();
            int moved = CQuorvelMainQueue::Pump();
            if (m_bHostApplication)
                for (AEffect* each : open)
                    moved += host.PumpHubWakes(each);
            if (moved == 0 && i > 2)
                break;
        }
        (void)e;
    }

    void Save(AEffect* e, const std::string& uuid)
    {
        Object(e)->RequestSavePreset(Descriptor(uuid));
        Settle(e);
    }

    // A user preset saved with this value of parameter 0, and a copy of its
    // file outside the preset folders.
    fs::path SaveWithCopy(AEffect* e, const std::string& uuid, float value)
    {
        e->setParameter(e, 0, value);
        Save(e, uuid);
        const fs::path copy = root / (uuid + "-copy.qpt");
        fs::copy_file(user / (uuid + ".qpt"), copy, fs::copy_options::overwrite_existing);
        return copy;
    }

    // The module's own factory presets: the factory file named after the
    // product. Any other file there belongs to a preset pack, whose presets
    // are listed only while their pack is added. The collection is the
    // process's: only its first manager scans at start-up, so files written
    // behind the managers' backs need a Rescan.
    void WriteFactoryPresets(const std::vector<std::string>& uuids, float value = 0.25f)
    {
        std::vector<PresetRecord> list;
        for (const std::string& uuid : uuids) {
            list.push_back(QuorvelPresetTest::MakePreset(uuid, "Factory " + uuid));
            list.back().process_state = QuorvelPresetTest::StateWith({{0, value}});
            list.back().preset_metadata.m_bUserPreset = false;
        }
        ASSERT_TRUE(WritePresetFileAt(list, (factory / (kProduct + ".qpt")).string()));
    }

    void Rescan(AEffect* e)
    {
        Manager(e)->StartPresetRescan();
        Settle(e);
    }

    static std::vector<PresetRecord> Read(const fs::path& path)
    {
        std::vector<PresetRecord> records;
        EXPECT_TRUE(ReadPresetFileAt(records, path.string(), nullptr)) << path;
        return records;
    }
    static float SavedValue(const PresetRecord& record, int32_t index)
    {
        for (const auto& parameter : record.process_state->processDetails->parameters)
            if (parameter.index == index)
                return parameter.value;
        return -1.0f;
    }
    static const PresetDescriptor* ListedEntry(AEffect* e, const std::string& uuid)
    {
        for (const PresetDescriptor& d : Object(e)->GetRequestDescriptors())
            if (d.m_sUuid == uuid)
                return &d;
        return nullptr;
    }
    static bool Listed(AEffect* e, const std::string& uuid) { return ListedEntry(e, uuid) != nullptr; }

    // The messages of this type sent to the host application so far, oldest
    // first, with their envelopes.
    template <class T>
    std::vector<std::pair<Quorvel::Interface::Hub::Message, T>> Sent() const
    {
        std::vector<std::pair<Quorvel::Interface::Hub::Message, T>> sent;
        for (const QuorvelTest::VendorMessage& message : host.VendorMessages()) {
            Quorvel::Interface::Hub::Message envelope;
            T payload;
            if (envelope.ParseFromArray(message.bytes.data(), static_cast<int>(message.bytes.size())) &&
                envelope.payload().UnpackTo(&payload))
                sent.emplace_back(envelope, payload);
        }
        return sent;
    }
    std::vector<Quorvel::Data::LegacyPreset::PluginPresetList> SentPresetLists() const
    {
        std::vector<Quorvel::Data::LegacyPreset::PluginPresetList> lists;
        for (auto& [envelope, list] : Sent<Quorvel::Data::LegacyPreset::PluginPresetList>())
            lists.push_back(list);
        return lists;
    }

    std::unique_ptr<QuorvelEffectTest::TemporaryUserFolders> m_upFolders;
    fs::path root, user, factory;
    QuorvelTest::FakeVstHost host;
    std::vector<AEffect*> open;
};

class EffectPresetsInTheHostApplication : public EffectPresets {
protected:
    EffectPresetsInTheHostApplication() { m_bHostApplication = true; }
};

}  // namespace QuorvelEffectPresetsTest
