// Macro updates on the message thread while a host thread writes the macro
// control and reads its texts: the map is never read while it changes.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "multi/CQuorvelEngineMulti.h"
#include "multi/testing/MultiEngineFixture.h"

using namespace multi_test;

namespace
{

TEST(MacroControlThreads, UpdatesWritesAndTextsDoNotMeet)
{
    constexpr int kMacro = 1;
    CQuorvelEngine::SetModelHolderFactory(&CQuorvelKavrin_Chain::Create);
    CQuorvelEngineMulti::SetMappingHook(&TestMappingSource::Make);
    CQuorvelEngine::SetMacroMapForced(true);
    Mapping() = MappingConfig();
    CQuorvelHWParameter macro = Controller(-1, "Macro");
    macro.availability = 8;
    Mapping().parameters = {Controller(-1, "A"), macro};
    PluginFormatSettings settings;
    {
        // The engine lives in this inner block so that it is destroyed before the hooks and
        // switches below are put back.
        CQuorvelEngineMulti engine(0, &settings, 0);
        MacroRecord record;
        record.m_iMacroId = kMacro;
        FollowerMapping follower;
        follower.m_iModuleId = -1;  // engine parameter 0
        follower.m_iFollowerParam = 0;
        follower.m_vPoints = {{0.0f, 0.0f}, {1.0f, 1.0f}};
        follower.m_iMappingMode = 1;
        record.m_vFollowers = {follower};

        std::atomic<bool> bDone{false};
        std::thread host([&] {
            // Starts without waiting for the first upsert, so these calls also meet a macro that
            // is not there yet or was just erased. The written values cycle from 0.00 to 0.99.
            for (int i = 0; !bDone.load(); ++i)
            {
                engine.SetParameter(kMacro, 0, static_cast<float>(i % 100) / 100.0f);
                (void)engine.GetParameterDisplay(kMacro, 24);
                (void)engine.GetParameterHostName(kMacro, 24);
            }
        });
        for (int i = 0; i < 500; ++i)
        {
            record.m_Metadata.m_sName = "Macro " + std::to_string(i);
            record.m_Metadata.m_bControlIsBipolar = i % 2 == 0;
            engine.UpsertMacro(record);
            engine.SetMacroMetadata(kMacro, record.m_Metadata);
            // Erases at i = 0, 50 and so on up to 450, and the next round's upsert adds the macro
            // again. The last round, i = 499, does not erase, so the macro must be present at the
            // end.
            if (i % 50 == 0)
                engine.EraseMacro(kMacro);
        }
        bDone.store(true);
        // The thread uses engine and bDone by reference, so it has to end before either goes out
        // of scope. Destroying a std::thread that is still joinable would also terminate the
        // process.
        host.join();
        EXPECT_TRUE(engine.Macros().Has(kMacro));
    }
    CQuorvelEngine::SetMacroMapForced(false);
    CQuorvelEngineMulti::SetMappingHook(nullptr);
    Mapping() = MappingConfig();
    CQuorvelEngine::SetModelHolderFactory(nullptr);
}

}  // namespace
