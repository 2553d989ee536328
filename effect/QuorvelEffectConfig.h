#pragma once
// Configuration values of the VST2 factory: how it recognises the maker's host
// application and the developer switch of the engine choice, and the build
// switches of the paths these modules leave off.

#include "engine/QuorvelEngineConfig.h"

namespace QuorvelEffectConfig {

// Developer switch: while the first variable is set and not empty, the second
// one equal to the off value clears the multi-engine flag.
inline constexpr const char* kDeveloperVariable = "QUORVEL_DEVELOPER";
inline constexpr const char* kMultiEngineVariable = "QUORVEL_MULTI_ENGINE";
inline constexpr const char* kMultiEngineOffValue = "0";

// The maker's host application: one of these names, preceded by the
// separator, in the path of the module that holds the host's callback, and
// the maker's vendor name as the host's vendor string.
inline constexpr char kHostApplicationSeparator = '/';
inline constexpr const char* kHostApplicationNames[] = {"Pultavo Studio", "PultavoStudio", "Pultavo Host",
                                                        "PultavoHost"};
inline constexpr const char* kMakerVendorName = "Quorvel";
// The product string of a host-application build that names itself only
// through its bundle (vendor version 1000).
inline constexpr const char* kHostApplicationProductName = "Pultavo";
inline constexpr int kHostApplicationBundleVersion = 1000;
// Appended to the host's name in the title of the compatibility message.
inline constexpr const char* kCompatibilityTitleSuffix = " Compatibility";

// Build switches, off in all five modules (the multi engine, the NKS effect
// and the companion client are on in the switched-on test tree).
inline constexpr bool kForceMultiEngine = QuorvelEngineConfig::kSwitchedOn;
// Off in every tree: on, it would forbid the multi engine the switched-on
// tree forces. UsesMultiEngine takes it as an argument, so a test runs both
// sides.
inline constexpr bool kForbidMultiEngine = false;
inline constexpr bool kEnableNKSEffect = QuorvelEngineConfig::kSwitchedOn;
// The companion application's client (its peer on the loopback host is not
// authenticated, so it stays off in the shipped modules).
inline constexpr bool kEnableCompanionClient = QuorvelEngineConfig::kSwitchedOn;
// The host's time information, asked once a block: the tempo (the engine's
// switch, QuorvelEngineConfig::kHostTempo), the transport state and the
// musical position, each handed to the engine.
inline constexpr bool kHostTransport = QuorvelEngineConfig::kSwitchedOn;
inline constexpr bool kHostMusicalPosition = QuorvelEngineConfig::kSwitchedOn;
inline constexpr bool kHostTimeInfo =
    QuorvelEngineConfig::kHostTempo || kHostTransport || kHostMusicalPosition;
// The latency is announced to the host before every block.
inline constexpr bool kAnnounceLatencyEveryBlock = QuorvelEngineConfig::kSwitchedOn;
// canDo("MPE") answers yes.
inline constexpr bool kAcceptMpe = QuorvelEngineConfig::kSwitchedOn;
// The effect declares itself a synth.
inline constexpr bool kDeclareSynth = QuorvelEngineConfig::kSwitchedOn;
// Inside the maker's host application the start-up set-up runs without the
// change counter's bump.
inline constexpr bool kMakerHostSetupWithoutCounterBump = QuorvelEngineConfig::kSwitchedOn;
// A program change keeps the sub-plug-in slots as they are.
inline constexpr bool kProgramChangeKeepsSubPlugins = QuorvelEngineConfig::kSwitchedOn;
// A program change tells the observers of the sub-plug-in slots (kind 0x20)
// outside the maker's host application.
inline constexpr bool kProgramChangeNotifiesSlots = QuorvelEngineConfig::kSwitchedOn;
// State slots kept per host mode.
inline constexpr int kSlotCountOrdinaryHost = 1;
inline constexpr int kSlotCountHostApplication = 1;

}  // namespace QuorvelEffectConfig
