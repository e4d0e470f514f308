// What the title host and its producer share inside this folder.
#pragma once

#include <stdint.h>

#include "enginehost/title/title_host.h"

TitleStatus title_status(uint32_t code, int32_t native = 0);
TitleStatus title_stopped(void);
// Maps a channel result: 5 and 6 are not now, 9 a time-out, anything else a channel failure.
TitleStatus title_status_from_channel(const RequestResult& r);
// The title host's mutex; 0 or the error.
int title_lock(TitleHost* t);
void title_unlock(TitleHost* t);
void title_wake_all(TitleHost* t);
// Under the mutex.
void title_latch_locked(TitleHost* t, const TitleStatus& s);
void title_raise_change_locked(TitleHost* t);
// Under the mutex: waits until the request area is answered. A failed wait lets go of the
// mutex, yields and waits again; the first wait error is returned (0 when none).
int title_wait_area_done_locked(TitleHost* t);
// Locks, latches a failure and unlocks; gives the status back.
TitleStatus title_latch(TitleHost* t, const TitleStatus& s);
// Waits on the title host's condition until deadline_ns (0: no limit); 0, 138 or the error.
int title_wait_until(TitleHost* t, uint64_t deadline_ns);
// The deadline of a wait of the request wait time from now; 0 for no limit.
uint64_t title_deadline(uint32_t wait_ms);
int title_ticket_equal(const RequestTicket& a, const RequestTicket& b);
