#pragma once

// How one instance was set up for its host; filled by the VST2 factory, kept
// by the model, read by the engine (host mode 5 = inside the maker's host
// application).
struct PluginFormatSettings
{
    int m_iHostMode = 2;
    bool m_bMultiEngine = false;
    bool m_bUndoEnabled = true;
    bool m_bSubPluginFlag = false;
    int m_iSlotCount = 1;
};

inline constexpr int kHostModeOrdinary = 2;
inline constexpr int kHostModeMakerHost = 5;
