#pragma once
// The probes subsystem's entry: the factory that builds a probe for a
// setting, and its installation for every engine of the process.

#include <memory>

#include "engine/CQuorvelSignalMetering.h"

namespace Quorvel::Probes {

// Sample grabbers and oscilloscopes; null for the kinds not built yet and for
// types without a probe.
std::unique_ptr<IQuorvelProbe> CreateQuorvelProbe(const ProbeSetting& setting, int iSampleRate, int iLatency,
                                                  const BandDataSource& bandData);

// Installs the factory and the setting check for every metering without a
// factory of its own. The effect calls it in its one-time set-up; tests that
// run probes in process call it the same way.
void InstallQuorvelProbes();

}  // namespace Quorvel::Probes
