// What the slot job's replay records share with the job itself.
#pragma once

#include "game/actors/slot_job.h"

int slot_job_mesh_build(SlotJob* job, WaveSlot* slot, const WorldObject* object);
// False while the renderer still holds the mesh.
bool slot_job_mesh_release(WaveSlot* slot);
void slot_job_borrows_return(WaveSlot* slot);
// Back to an empty slot (its parity kept) once its mesh is gone.
void slot_job_slot_reset(WaveSlot* slot);
// Fresh wave phases from the world draw record's random generator.
void slot_job_phases_new(SlotJob* job, WaveSlot* slot);
bool slot_job_pending(const SlotJob* job);
// The module, the world draw record and its random generator are there.
bool slot_job_usable(const SlotJob* job);
