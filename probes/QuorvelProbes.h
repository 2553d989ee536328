#pragma once
// The probes subsystem's entry: the factory that builds a probe for a
// setting, and its installation for every engine of the process.

#include <memory>

#include "engine/CQuorvelSignalMetering.h"

namespace Quorvel::Probes {

// The probe of the setting's type; null for types without a probe. EQ
// probes get a copy of the display-data callback.
std::unique_ptr<IQuorvelProbe> CreateQuorvelProbe(const ProbeSetting& setting, int iSampleRate, int iLatency,
                                                  const DisplayDataCallback& callback);

// Installs the factory and the setting check for every metering without a
// factory of its own. The effect calls it in its one-time set-up; tests that
// run probes in process call it the same way.
void InstallQuorvelProbes();

}  // namespace Quorvel::Probes
