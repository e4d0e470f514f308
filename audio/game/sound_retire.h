// The sound system's retirement at quit: the quiesce that ends every request, hook, timer
// and sequence of the live record and marks it retired, then the retirement of the audio
// services that waits until nobody borrows the sound, releases the record's members in a
// fixed order, frees it and detaches the device chain last, while the mix thread still runs.
//
// Both are resumable and never block: a call that meets unfinished work answers 16 (or the
// step's code) and the engine calls again; finished members are gone, so the next call
// resumes at the first member left. Engine thread only.
#pragma once

#include <stdint.h>

#include "audio/game/sound_system.h"
#include "host/common/results.h"

// 0 once `retired` is set, 16 while work remains, 22 for a null or foreign record or one
// without a host context, 1 off the owner thread, or a step's code. The errors that finished
// steps report go to the services' retire errors.
int sound_system_quiesce(SoundSystem* system);

// Clears *out; done with the retire errors (then cleared) once the teardown completed, and
// answers the second error. 16 while borrowed, creating, busy or mid-teardown; a failed
// teardown call (16 included) prints one capped "sound process retirement" line and keeps
// `retiring` set, so borrows stay refused.
int sound_system_retire(AudioServices* audio, StepResult* out);

// The teardown of the live, else the staging, record; called by the retirement only.
int sound_system_teardown(AudioServices* audio);

// Frees the reader's text; 0 when there is nothing to free. A free refused while its job was
// pending that has since ended puts the job's code (or 5) in `retire_second_error` and is
// tried once more.
int sound_reader_close(AudioServices* audio, SoundInfReader* reader);

// The retirement lines dropped by the cap; printed as one line when the teardown completes.
uint32_t sound_retire_lines_dropped(void);
