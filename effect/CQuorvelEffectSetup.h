#pragma once

// What every effect needs installed once per process before its first
// instance works: the handlers of the hub commands that subsystems above the
// core answer (set member by member, never as a whole table) and the probe
// factory every engine uses. Runs once, whichever thread constructs the first
// effect; in-process tests get the same through the effect's constructor.
void RunOneTimeEffectSetUp();
