#pragma once

// What a bundle's own source declares: which module it is (CurrentModule) and
// which circuit-model factory its engines use, installed when the bundle is
// loaded, before the host can call VSTPluginMain.

#include "engine/CQuorvelEngine.h"

struct QuorvelModelFactoryInstaller
{
    explicit QuorvelModelFactoryInstaller(ModelHolderFactory factory)
    {
        CQuorvelEngine::SetModelHolderFactory(factory);
    }
};
