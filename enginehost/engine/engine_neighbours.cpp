/*
 * Fills the operation tables through which the engine host reaches the objects around it, in two
 * kinds. Placeholder entries answer a fixed "not supported" error or, for queries and some closing
 * steps, a result that means nothing exists. Real entries drop the context argument and forward to
 * the matching function, so the callee decides the outcome. The placeholder set is handed out
 * whole, with the real runtime services and the SDL window query already in it, while the real
 * title, producer and video tables are fetched one by one. The tables are filled by position, so
 * their order must follow the structs in the header.
 */
#include "enginehost/engine/engine_neighbours.h"

#include <SDL2/SDL.h>
#include <stdio.h>

#include "enginehost/bridge/engine_bridge.h"
#include "enginehost/title/title_host.h"
#include "enginehost/title/title_producer.h"
#include "enginehost/title/title_video.h"
#include "files/engine_files.h"
#include "host/entry/engine_host_config.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"

namespace {

// The objects that are not built yet: every operation answers 129.
TitleStatus unbuilt_status() {
  // Zeroing first leaves every field other than the two set below at zero. The failure is told
  // twice: code gives the class, native the error number.
  TitleStatus s = {};
  s.code = TITLE_SYSTEM;
  s.native = ZARN_ENOTSUP;
  return s;
}

// The slot is left as it was, so a caller must go by the status and not by the pointer. The line
// is printed on every call.
TitleStatus unbuilt_title_create(void*, TitleHost**, const EngineHostRenderParams*, uint32_t) {
  fprintf(stderr, "NATIVE_ENGINE_HOST_UNAVAILABLE error=%d\n", ZARN_ENOTSUP);
  return unbuilt_status();
}
// One function serves four entries with the same signature: engage, release of render resources,
// represent and close.
TitleStatus unbuilt_title(void*, TitleHost*) { return unbuilt_status(); }
// Like the count, shown and pump entries below, this does not write its out parameter; the caller
// must look at the status before reading it.
TitleStatus unbuilt_title_info(void*, TitleHost*, TitleHostInfo*) { return unbuilt_status(); }
TitleStatus unbuilt_title_count(void*, TitleHost*, uint64_t*) { return unbuilt_status(); }
TitleStatus unbuilt_title_wait(void*, TitleHost*, uint64_t) { return unbuilt_status(); }
TitleStatus unbuilt_title_shown(void*, TitleHost*, uint32_t*) { return unbuilt_status(); }
TitleStatus unbuilt_title_pump(void*, TitleHost*, TitlePumpReport*) { return unbuilt_status(); }
TitleStatus unbuilt_title_ticket(void*, TitleHost*, const TitleTicket*) { return unbuilt_status(); }
TitleStatus unbuilt_title_seal(void*, TitleHost*, uint32_t) { return unbuilt_status(); }
// The slot keeps its value, so a caller that waits for it to become null would wait forever.
TitleStatus unbuilt_title_destroy(void*, TitleHost**) { return unbuilt_status(); }
// This entry returns a plain error number, not a TitleStatus, because the video settings side of
// the interface uses int results.
int unbuilt_title_video(void*, TitleHost*, VideoSettingsHost*) { return ZARN_ENOTSUP; }

// Several neighbouring entries share a signature, so the compiler accepts two of them swapped. A
// new operation in TitleHostOps needs its entry here at the same position, and in
// engine_title_ops_real too.
const TitleHostOps kTitleUnbuilt = {
    nullptr,           unbuilt_title_create, unbuilt_title,        unbuilt_title_info,   unbuilt_title_count,
    unbuilt_title_wait, unbuilt_title,       unbuilt_title_shown,  unbuilt_title,        unbuilt_title_pump,
    unbuilt_title_ticket, unbuilt_title_ticket, unbuilt_title_ticket, unbuilt_title,     unbuilt_title_seal,
    unbuilt_title_destroy, unbuilt_title_video,
};

TitleStatus unbuilt_producer_open(void*, TitleHost*, TitleProducer**) { return unbuilt_status(); }
// The answer is -1, which is neither 0 nor the 1 of a frame in progress; a plain truth test would
// take it for an active frame.
int unbuilt_producer_active(void*, TitleProducer*) { return -1; }
TitleStatus unbuilt_producer_close(void*, TitleProducer**) { return unbuilt_status(); }
const TitleProducerOps kProducerUnbuilt = {nullptr, unbuilt_producer_open, unbuilt_producer_active,
                                           unbuilt_producer_close};

int unbuilt_video_create(void*, VideoSettings**, const VideoSettingsHost*) { return ZARN_ENOTSUP; }
int unbuilt_video_initial(void*, VideoSettings*, const VideoPreferences*) { return ZARN_ENOTSUP; }
// Stands in for both tick and stop.
int unbuilt_video(void*, VideoSettings*) { return ZARN_ENOTSUP; }
int unbuilt_video_destroy(void*, VideoSettings**) { return ZARN_ENOTSUP; }
const VideoSettingsOps kVideoUnbuilt = {nullptr, unbuilt_video_create, unbuilt_video_initial, unbuilt_video,
                                        unbuilt_video, unbuilt_video_destroy};

// Without a batcher no frame can be opened; a program that stops there must still retire
// in order, so the steps that end what never began find nothing to do: no producer frame
// to close, no frame outstanding, no renderer frame to drain.
TitleStatus unbuilt_execute(void*, TitleProducer*, const TitleFrameRequest* request, TitleFrameRecord* record) {
  // Only a close request succeeds, with a zeroed status and finished set to 1 if a record was
  // given. An open request or a null request falls through to the error and leaves the record
  // alone.
  if (request && request->kind == TITLE_FRAME_CLOSE) {
    if (record) record->finished = 1;
    return TitleStatus{};
  }
  return unbuilt_status();
}
// Nothing left to do is 1 here but 0 in unbuilt_drain, so the two results must not be tested
// alike.
int unbuilt_frames_finish(void*) { return 1; }
// The settings buffer is not written; it keeps whatever the caller put there.
void unbuilt_render_defaults(void*, void*, uint32_t) {}
int unbuilt_drain(void*) { return 0; }
// The whole record is overwritten with zeros, which reads as no error, no frames outstanding and
// no renderer.
void unbuilt_graphics_state(void*, GraphicsState* out) { *out = GraphicsState{}; }
const GraphicsOps kGraphicsUnbuilt = {nullptr, unbuilt_execute, unbuilt_frames_finish, unbuilt_render_defaults,
                                      unbuilt_drain, unbuilt_graphics_state};

void unbuilt_seed(void*, uint32_t) {}
// Shared by the game table's prepare, release, retire and object release entries, and by the sound
// table's detach.
int unbuilt_call(void*) { return ZARN_ENOTSUP; }
void unbuilt_state_end(void*, ModuleStateEnd* out) { *out = ModuleStateEnd{}; }
int unbuilt_module_start(void*, const GameStartRecord*) { return ZARN_ENOTSUP; }
// Callers have to accept null as the answer that there is no current process.
EngineProcess* unbuilt_process(void*) { return nullptr; }
void unbuilt_errors(void*, GameRecordedErrors* out) { *out = GameRecordedErrors{}; }
// The game never took input over, so the engine stops the bridge's input itself.
int unbuilt_input_closed(void*) { return 0; }
// No outer game object exists while the module's start is not built: its retirement is done.
int unbuilt_outer(void*, EngineBridgeHost*, VideoSettings*, OuterRetirement* out) {
  *out = OuterRetirement{};
  // Set after the record is zeroed, since the assignment above would wipe it. The three error
  // fields stay 0, so the step reports completion without an error.
  out->done = 1;
  return 0;
}
void unbuilt_progress(void*, GameProgress* out) { *out = GameProgress{}; }
const GameOps kGameUnbuilt = {nullptr,       unbuilt_seed,        unbuilt_call,   unbuilt_call,
                              unbuilt_state_end, unbuilt_module_start, unbuilt_process, unbuilt_call,
                              unbuilt_call,  unbuilt_errors,      unbuilt_input_closed, unbuilt_outer,
                              unbuilt_progress};

// Detach answers an error while this answers 0, so a caller that asks first whether a sound host
// is attached does not run into it.
int unbuilt_sound_attached(void*) { return 0; }
uint32_t unbuilt_sound_retiring(void*) { return 0; }
const SoundOps kSoundUnbuilt = {nullptr, unbuilt_sound_attached, unbuilt_call, unbuilt_sound_retiring};

void unbuilt_front_end(void*, FrontEndProgress* out) { *out = FrontEndProgress{}; }
void unbuilt_movie(void*, MovieProgress* out) { *out = MovieProgress{}; }
const FrontEndOps kFrontEndUnbuilt = {nullptr, unbuilt_front_end, unbuilt_movie};

// The real runtime services.
int real_x87(void*) { return x87_environment_init() ? 0 : ZARN_EIO; }
int real_create(void*, EngineServices** slot, int* error) { return engine_services_create(slot, error); }
int real_clock(void*, EngineServices* services, int* error) { return engine_services_start_clock(services, error); }
bool real_files(void*, EngineServices* services, XisoFilesystem* fs, FileStatus* status) {
  return engine_services_start_files(services, fs, status);
}
bool real_stop_files(void*, EngineServices* services, FileStatus* status) {
  return engine_services_stop_files(services, status);
}
int real_stop(void*, EngineServices* services, int* error, int* done) { return engine_services_stop(services, error, done); }
int real_destroy(void*, EngineServices** slot, int* error) { return engine_services_destroy(slot, error); }
const EngineRuntimeOps kRuntimeReal = {nullptr,    real_x87,  real_create, real_clock,
                                       real_files, real_stop_files, real_stop, real_destroy};

// The window is looked up after a pump of the event queue, so that its flags are current.
int sdl_window_focus(void*, uint32_t window_id, uint32_t* focused) {
  *focused = 0;
  // SDL allows event pumping only on the thread that initialised video, so this query is bound to
  // that thread.
  SDL_PumpEvents();
  SDL_Window* window = SDL_GetWindowFromID(window_id);
  // The output was already set to 0, so a missing window also reads as not focused.
  if (!window) return ZARN_EIO;
  // Example: shown with input focus gives 1; the same window with the minimised flag added gives
  // 0, even if the focus flag is still set.
  uint32_t flags = SDL_GetWindowFlags(window);
  *focused = (flags & SDL_WINDOW_SHOWN) && !(flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) &&
             (flags & SDL_WINDOW_INPUT_FOCUS);
  return 0;
}
const WindowOps kWindowSdl = {nullptr, sdl_window_focus};

// The real title host and producer; the context is the window session's configuration.
TitleStatus real_title_create(void* context, TitleHost** slot, const EngineHostRenderParams* params,
                              uint32_t mode) {
  // A slot is never cleared here: the title host refuses one that is not empty.
  if (!params) {
    // Refused before the parameters are dereferenced below; the slot is not touched.
    TitleStatus s = {};
    s.code = TITLE_BAD_ARGUMENT;
    return s;
  }
  // The record lives on this stack frame, so its address is good only during the create call.
  TitleHostConfig c = {};
  c.version = params->title.version;
  c.request_wait_ms = params->title.request_wait_ms;
  // The two refresh switches keep their sides of the frame limit: the one before it becomes
  // limit_switch, the one after it pacing_switch. Both come from the same record, so a mix-up
  // would not be caught by the compiler.
  c.limit_switch = params->presenter.refresh_switch_before;
  c.frame_limit = params->presenter.frame_limit;
  c.pacing_switch = params->presenter.refresh_switch_after;
  // The context is the session pointer that engine_title_ops_real put in the table; the other
  // title entries ignore it.
  c.session_config = context;
  return title_host_create(slot, &c, mode);
}
TitleStatus real_title_engage(void*, TitleHost* t) { return title_host_engage(t); }
TitleStatus real_title_info(void*, TitleHost* t, TitleHostInfo* out) { return title_host_info(t, out); }
TitleStatus real_title_count(void*, TitleHost* t, uint64_t* out) { return title_host_change_count(t, out); }
TitleStatus real_title_wait(void*, TitleHost* t, uint64_t last) { return title_host_wait_change(t, last); }
TitleStatus real_title_release(void*, TitleHost* t) { return title_host_release_render_resources(t); }
TitleStatus real_title_shown(void*, TitleHost* t, uint32_t* out) { return title_host_frame_shown(t, out); }
TitleStatus real_title_represent(void*, TitleHost* t) { return title_host_represent(t); }
TitleStatus real_title_pump(void*, TitleHost* t, TitlePumpReport* report) { return title_host_pump(t, report); }
TitleStatus real_title_confirm(void*, TitleHost* t, const TitleTicket* k) { return title_host_present_confirm(t, k); }
TitleStatus real_title_complete(void*, TitleHost* t, const TitleTicket* k) { return title_host_present_complete(t, k); }
TitleStatus real_title_finish(void*, TitleHost* t, const TitleTicket* k) { return title_host_present_finish(t, k); }
TitleStatus real_title_close(void*, TitleHost* t) { return title_host_close(t); }
TitleStatus real_title_seal(void*, TitleHost* t, uint32_t mode) { return title_host_seal(t, mode); }
TitleStatus real_title_destroy(void*, TitleHost** slot) { return title_host_destroy(slot); }

int real_title_video(void*, TitleHost* t, VideoSettingsHost* out) {
  // On a null title or output nothing is written and the error number is returned directly.
  if (!t || !out) return ZARN_EINVAL;
  *out = title_host_video_callbacks(t);
  return 0;
}

int real_video_create(void*, VideoSettings** slot, const VideoSettingsHost* host) {
  return video_settings_create(slot, host);
}
int real_video_initial(void*, VideoSettings* vs, const VideoPreferences* prefs) {
  return video_settings_request_initial(vs, prefs);
}
int real_video_tick(void*, VideoSettings* vs) { return video_settings_tick(vs); }
int real_video_stop(void*, VideoSettings* vs) { return video_settings_stop(vs); }
int real_video_destroy(void*, VideoSettings** slot) { return video_settings_destroy(slot); }
const VideoSettingsOps kVideoReal = {nullptr, real_video_create, real_video_initial, real_video_tick,
                                     real_video_stop, real_video_destroy};

TitleStatus real_producer_open(void*, TitleHost* t, TitleProducer** slot) { return title_producer_open(t, slot); }
int real_producer_active(void*, TitleProducer* p) { return title_producer_frame_active(p); }
TitleStatus real_producer_close(void*, TitleProducer** slot) { return title_producer_close(slot); }
const TitleProducerOps kProducerReal = {nullptr, real_producer_open, real_producer_active, real_producer_close};

}  // namespace

// Returned by value because the context differs for each session. EngineNeighbours holds only a
// pointer to a title table, so the caller must store the copy somewhere that outlives the set. The
// const_cast is needed because the context field is a plain void pointer.
TitleHostOps engine_title_ops_real(const HostSessionConfig* session) {
  TitleHostOps ops = {
      const_cast<HostSessionConfig*>(session),
      real_title_create, real_title_engage, real_title_info, real_title_count, real_title_wait,
      real_title_release, real_title_shown, real_title_represent, real_title_pump, real_title_confirm,
      real_title_complete, real_title_finish, real_title_close, real_title_seal, real_title_destroy,
      real_title_video,
  };
  return ops;
}

// This table and those of the getters below are constant and have static storage, so the pointers
// stay valid and can be shared between sets.
const TitleProducerOps* engine_producer_ops_real(void) { return &kProducerReal; }
const VideoSettingsOps* engine_video_ops_real(void) { return &kVideoReal; }

const EngineRuntimeOps* engine_runtime_ops_real(void) { return &kRuntimeReal; }
const WindowOps* engine_window_ops_sdl(void) { return &kWindowSdl; }

const EngineNeighbours* engine_neighbours_unbuilt(void) {
  // Built on the first call, because the bridge entry comes from a function call; C++ makes that
  // initialisation happen once even with several threads.
  static const EngineNeighbours unbuilt = {
      &kTitleUnbuilt, &kProducerUnbuilt, &kVideoUnbuilt, &kWindowSdl,   &kGraphicsUnbuilt,
      &kGameUnbuilt,  &kSoundUnbuilt,    &kFrontEndUnbuilt, &kRuntimeReal, engine_bridge_neighbours_unbuilt(),
  };
  // The shared set is const: to replace a table, copy the struct and change the pointer in the
  // copy.
  return &unbuilt;
}
