// A point on the unit circle from a phase in quarter turns, as x87_phase_to_circle gives it:
// in native single precision where that gives its bits and flags, in the strict helper
// otherwise. Three per rotation channel make it the blend solver's hot step.
#pragma once

void anim_phase_to_circle(float p, float* sin_out, float* cos_out);
// The native form alone, for the test that holds it to the strict bits: 1 with both written,
// or 0 with nothing written and no flag raised when it cannot promise the strict result.
int anim_phase_to_circle_native(float p, float* sin_out, float* cos_out);
