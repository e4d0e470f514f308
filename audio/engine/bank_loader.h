// The bank loader's operations over the sound host's bank slot table. A slot's kind is its
// reservation flag: 0 a private blob, 1 the slot's reserved shared buffer. Busy answers
// (11, 16) are never kept; a failed load leaves its slot empty with the error in its load
// error word, answers the error once and lets the queue go on. Engine thread only.
#pragma once

#include <stdint.h>

#include "audio/engine/core/bank_loader.h"
#include "host/common/results.h"

// 0; 22 when already set up; 12 when a ring cannot be had.
int sound_bank_loader_init(BankLoader* loader);
// Queues (or, synchronous, runs) the load of a named bank into a slot; *out_taken tells
// whether the slot holds it (a slot already holding that name: at once) or the queue took
// the request. 22 bad argument, 129 a kind above 1 or a synchronous kind-1 request, a
// cancel's answer, the synchronous load's error (5 without one), or see the enqueue.
int sound_bank_slot_load(BankLoader* loader, BankSlotTable* table, FileService* service, uint32_t index,
                         const char* name, int32_t priority, uint32_t synchronous, int32_t* out_taken);
// 16 while stopping, cancelling or installing, or bound to another table or service; a
// latched loader error; 22 a bad slot; 38 a name of 64 bytes or more. A full queue drops
// the request (*out_taken 0).
int sound_bank_loader_enqueue(BankLoader* loader, BankSlotTable* table, FileService* service, uint32_t index,
                              const char* name, uint32_t kind, int32_t* out_taken);
int sound_bank_loader_kick(BankLoader* loader);
// Empties a slot and the slots linked with it: 16 in use or an unload not finished yet,
// 129 a kind above 1, 14 a link outside the table.
int sound_bank_loader_free_slot(BankLoader* loader, uint32_t index);
// Once per frame: moves the running load or cancel on. 0, busy, or a load's error once.
int sound_bank_loader_update(BankLoader* loader);
int sound_bank_loader_install(BankLoader* loader);
// Resumable: removes the slot's queued requests or ends its running load, leaving the
// slot empty with the queued name.
int sound_bank_loader_cancel(BankLoader* loader, BankSlotTable* table, uint32_t index, StepResult* out);
int sound_bank_loader_cancel_step(BankLoader* loader, StepResult* out);
// Resumable: ends what runs and drops the queue.
int sound_bank_loader_stop(BankLoader* loader, StepResult* out);
// Stop, then the staging buffer goes.
int sound_bank_loader_close(BankLoader* loader, StepResult* out);
// 0 when nothing is queued, running, held or installed; 16 otherwise; 22 no loader.
int sound_bank_loader_idle(const BankLoader* loader);
// 16 unless idle; frees the staging buffer and the rings and zeroes the loader.
int sound_bank_loader_destroy(BankLoader* loader);
// A resumable cancel of the slot's load, then the slot table's unload of the slot.
int sound_bank_slot_retire(BankLoader* loader, BankSlotTable* table, uint32_t index, int32_t* out_done);
