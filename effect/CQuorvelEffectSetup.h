#pragma once

// What every effect needs installed once per process before its first
// instance works: the handlers of the hub commands that subsystems above the
// core answer. Runs once, whichever thread constructs the first effect.
void RunOneTimeEffectSetUp();
