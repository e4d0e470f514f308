// Shared by the presenter's own files: entry and exit, status writes, the render reports
// and the buffers the presenter owns. Callers hold the presenter mutex.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "enginehost/present/presenter.h"

// 0 with the mutex held; else the presenter code to return (1 null, 5 thread, 6 lock).
uint32_t presenter_enter(Presenter* p);
int presenter_leave(Presenter* p, int code);
int presenter_on_thread(const Presenter* p);

// Clears the status but its first render failure, sets code and stage and refreshes the
// device-loss copy.
void presenter_status_write(Presenter* p, uint32_t code, uint32_t stage);
void presenter_status_sdl(Presenter* p, uint32_t code, uint32_t stage);
int presenter_clock_fail(Presenter* p, uint32_t kind, int32_t error, uint32_t stage);

// After every render call: device loss, first failure, swapchain detail.
void presenter_merge_reports(Presenter* p);
int presenter_fail_render(Presenter* p, int render_code, uint32_t stage);
int presenter_fail_device(Presenter* p, int render_code);
uint32_t presenter_stage_of_step(uint32_t failure_step);
// A failed present call: 6 for the busy code, else a render failure at its step's stage.
int presenter_render_call_failed(Presenter* p, int render_code, const PresentReport* report);
void presenter_note_serial(Presenter* p, const PresentReport* report);

// 1 when [address, address + bytes) overlaps the presenter or a buffer it owns, or wraps.
int presenter_owns_range(const Presenter* p, const void* address, size_t bytes);

// The table presented with: none while no table is bound and brightness is neutral.
const uint8_t* presenter_table_in_use(const Presenter* p);
int presenter_table_bound_here(const Presenter* p);
uint32_t presenter_scale_mode(const Presenter* p);
int presenter_scaled(const Presenter* p);
int presenter_window_usable(const Presenter* p);
int presenter_completion_displayed(const PresentCompletion* c);
// Presented and neither retired nor released.
int presenter_unretired(const PresentSubmission* s);
// (2 when filtered, else 0) + scale in the scaled modes, else 0.
uint32_t presenter_scale_code(const Presenter* p, uint32_t scale);
// The window's flags and the driver name, for visible windows only (else left zero).
void presenter_window_identity(const Presenter* p, uint32_t* flags, char driver[16]);
// 0 for 4:3, 1 for 16:10, 2 for 16:9, else 3.
uint32_t presenter_aspect_class(uint32_t width, uint32_t height);
void presenter_colour_rebuild(Presenter* p);

// 0 once the retained-frame holder is empty; 6 while the render core still uses it; 16.
int presenter_release_holder(Presenter* p);

enum : uint32_t { RELEASE_ABANDON = 0, RELEASE_RETIRE = 1 };
int presenter_release_submission(Presenter* p, PresentSubmission* sub, uint32_t form);
void presenter_free_submission(PresentSubmission* sub);

// Drops the pending submission (abandon form) or, after a device loss, the unretired last
// one; 9 when there is nothing to drop.
int presenter_abandon_locked(Presenter* p);
int presenter_retire_locked(Presenter* p, PresentCompletion* block);
int presenter_retry_locked(Presenter* p);
int presenter_submit_locked(Presenter* p, uint32_t kind, RequestExecutor* source, const RequestTicket* key,
                            PresentCompletion* block);
int presenter_set_paused_locked(Presenter* p, uint32_t paused);
int presenter_stats_locked(Presenter* p, PresenterStats* out);
int presenter_flush_locked(Presenter* p);

// The window's state; errno-style.
int presenter_read_video_state_locked(Presenter* p, VideoState* out);
uint32_t presenter_effective_antialiasing(const Presenter* p);
// The picture settings in force, as a video state reports them.
void presenter_picture_into(const Presenter* p, VideoPreferences* v);
int presenter_set_colour_table_locked(Presenter* p, const uint8_t* table, uint32_t commit, uint32_t* out);
