// The title host's session table over the window session.
#include <string.h>

#include "enginehost/session/host_session.h"
#include "enginehost/title/title_session.h"

namespace {

// A token carries the session's completion record as raw bytes in native, so a record that outgrew
// the array would be written past its end; the build stops instead.
static_assert(sizeof(PresentCompletion) <= sizeof(((TitlePresentToken*)nullptr)->native),
              "a present completion fits the token");

HostSession* hs(void* s) { return static_cast<HostSession*>(s); }
// Present and cancel hand the session this view of the caller's token, so what the session writes
// lands in the token itself and refresh reads it back from there.
PresentCompletion* block(TitlePresentToken* t) { return reinterpret_cast<PresentCompletion*>(t->native); }

// Flattens the nested session status into the title host's record. It is zeroed first, so a field
// with no assignment below reads 0. The input codes go in by position, in the order
// TitleSessionDetail gives for its first six words; moving one would relabel the error for its
// readers.
TitleSessionResult result(const HostSessionStatus& st) {
  TitleSessionResult r;
  memset(&r, 0, sizeof r);
  r.kind = st.kind;
  r.executor_code = st.executor.code;
  r.error = st.executor.channel_error;
  r.detail = st.executor.channel_code;
  r.report_code = st.executor.handle.code;
  r.cause_stage = st.executor.handle.core_code;
  r.input[0] = (uint32_t)st.input.host_error;
  r.input[1] = (uint32_t)st.input.rumble_result;
  r.input[2] = (uint32_t)st.input.absent_code;
  r.input[3] = (uint32_t)st.input.cleanup_error;
  r.input[4] = st.input.map_error;
  r.input[5] = (uint32_t)st.input.system_error;
  return r;
}

// Reads the present's state out of the session's completion block.
void refresh(TitlePresentToken* t) {
  const PresentCompletion* c = block(t);
  // A zero completion token means that no present is held: token 0 gives an inactive record with
  // serial 0, token 7 an active one with serial 7.
  t->active = c->token != 0;
  t->kind = c->kind;
  t->ticket = c->image.key;
  t->serial = c->token;
}

// The session keeps its slot's address, so it is given the title host's own slot.
HostSession** slot_of(void** slot) { return reinterpret_cast<HostSession**>(slot); }

// The configuration arrives untyped and is cast unchecked, so the title host has to pass a
// HostSessionConfig here.
TitleSessionResult create(void*, void** slot, const void* config) {
  return result(host_session_create(slot_of(slot), static_cast<const HostSessionConfig*>(config)));
}

TitleSessionResult destroy(void*, void** slot) { return result(host_session_destroy(slot_of(slot))); }

TitleSessionResult engage(void*, void* s) { return result(host_session_engage(hs(s))); }

// The local report starts zeroed and is copied out whatever the status is, so after a failed pump
// the caller reads zeros for whatever the session left untouched, not stale values from an earlier
// pass.
TitleSessionResult pump(void*, void* s, uint32_t quiet, TitleSessionPumpReport* out) {
  HostSessionPumpReport rep;
  memset(&rep, 0, sizeof rep);
  HostSessionStatus st = quiet ? host_session_pump_quiet(hs(s), &rep) : host_session_pump(hs(s), &rep);
  memset(out, 0, sizeof *out);
  out->close = rep.close;
  out->served = rep.service.version;
  out->claim_mode = rep.service.form;
  out->frame_to_present = rep.service.frame_ready;
  out->ticket = rep.service.key;
  out->completion = rep.service.completion;
  return result(st);
}

TitleSessionResult pump_input(void*, void* s) { return result(host_session_pump_input(hs(s))); }

TitleSessionResult frame_shown(void*, void* s, uint32_t* out) { return result(host_session_frame_shown(hs(s), out)); }

// The window status is asked first and on its own, so a latched presenter failure is reported even
// when the session information below cannot be taken. The video code relies on this: it reads
// presenter_failure without regard to the result kind.
TitleSessionResult info(void*, void* s, TitleSessionInfo* out) {
  memset(out, 0, sizeof *out);
  WindowHostStatus ws;
  if (host_session_window_status(hs(s), &ws).kind == HOST_SESSION_OK) out->presenter_failure = ws.report.failure.latched;
  HostSessionInfo hi;
  HostSessionStatus st = host_session_info(hs(s), &hi);
  // On this return the remaining fields keep the zeros from the memset, so they mean unknown
  // rather than healthy.
  if (st.kind != HOST_SESSION_OK) return result(st);
  out->present_in_flight = hi.window.presenter.present_in_flight;
  out->frame_held = hi.window.presenter.frame_held;
  out->present_done = hi.window.presenter.present_done;
  out->window_id = hi.window.presenter.window_id;
  out->presenter_applying = hi.window.presenter.applying;
  out->sealed = hi.sealed;
  out->window_closed = hi.window.closed;
  out->presenter_failed = hi.window.presenter.failed;
  out->close_received = hi.window.binding.close_received;
  out->executor_closing = hi.executor.close_requested;
  out->channel_failed = hi.executor.channel.latched_error != 0;
  return result(st);
}

int execute(void*, void* s, RenderCommand* command) { return host_session_execute(hs(s), command); }

TitleSessionResult gamma_ramp(void*, void* s, const uint8_t* ramp, uint32_t finish, uint32_t* out) {
  return result(host_session_gamma_ramp(hs(s), ramp, finish, out));
}

TitleSessionResult seal(void*, void* s, uint32_t mode) { return result(host_session_seal(hs(s), mode)); }

TitleSessionResult represent(void*, void* s, uint32_t presented_only) {
  return result(presented_only ? host_session_represent_presented(hs(s)) : host_session_represent(hs(s)));
}

TitleSessionResult release_render_resources(void*, void* s) {
  return result(host_session_release_render_resources(hs(s)));
}

// The token is refreshed on failure too, so its fields keep agreeing with the completion block
// whatever the session did to it before it returned.
TitleSessionResult present_target(void*, void* s, const RequestTicket* ticket, TitlePresentToken* token) {
  HostSessionStatus st = host_session_present_target(hs(s), ticket, block(token));
  refresh(token);
  return result(st);
}

TitleSessionResult continue_present(void*, void* s) { return result(host_session_continue_present(hs(s))); }

// The caller passes the same token that present_target filled, since the session finds the
// completion block inside it; refresh then shows whether the block still holds a present.
TitleSessionResult cancel_present(void*, void* s, TitlePresentToken* token) {
  HostSessionStatus st = host_session_cancel_present(hs(s), block(token));
  refresh(token);
  return result(st);
}

TitleSessionResult retire_present(void*, void* s) { return result(host_session_retire_present(hs(s))); }

TitleSessionResult release_target(void*, void* s, const RequestTicket* ticket) {
  return result(host_session_release_target(hs(s), ticket));
}

int release_target_switch(void*, void* s) { return host_session_release_target_switch(hs(s)); }

uint32_t has_input(void*, void* s) { return host_session_has_input(hs(s)) ? 1u : 0u; }

// There is no status to return, so a window status that cannot be read shows up as a record of
// zeros.
void window_status(void*, void* s, TitleWindowDetail* out) {
  memset(out, 0, sizeof *out);
  WindowHostStatus ws;
  if (host_session_window_status(hs(s), &ws).kind != HOST_SESSION_OK) return;
  out->words[0] = ws.kind;
  out->words[1] = ws.presenter_code;
  out->words[2] = ws.binding_code;
  out->words[3] = ws.report.status.code;
  out->words[4] = ws.report.status.stage;
  out->words[5] = ws.report.status.reason;
  // The text may fill its source array without a terminator, hence the bounded length. The copy
  // stops at 63 of the 64 bytes of sdk, and the memset above supplies the final zero: a text of 80
  // characters is cut to 63.
  size_t n = strnlen(ws.report.status.sdl_text, sizeof ws.report.status.sdl_text);
  if (n > sizeof out->sdk - 1) n = sizeof out->sdk - 1;
  memcpy(out->sdk, ws.report.status.sdl_text, n);
}

RequestResult open_producer(void*, void* s, RequestProducer** holder) { return host_session_open_producer(hs(s), holder); }

RequestResult release_producer_item(void*, void* s, RequestItem* item) {
  return host_session_release_producer_item(hs(s), item);
}

// The report travels as void* through the operations table; title_host_video_state passes a
// VideoStateReport, which this cast depends on.
int video_state(void*, void* s, void* state) {
  return host_session_video_state(hs(s), static_cast<VideoStateReport*>(state));
}
int apply_video(void*, void* s, const VideoPreferences* prefs, uint32_t* unchanged) {
  return host_session_apply_video(hs(s), prefs, unchanged);
}
int list_displays(void*, void* s, void* list) { return host_session_list_displays(hs(s), static_cast<DisplayList*>(list)); }

// The description may be null, as it is when the old target is retired with step 3. The record is
// filled whatever the status is, so callers check the result before they trust the target id or
// the size.
TitleSessionResult switch_target(void*, void* s, const TargetDescription* d, uint32_t step, TitleSwitchRecord* out) {
  memset(out, 0, sizeof *out);
  ExecutorSwapReport rep;
  memset(&rep, 0, sizeof rep);
  HostSessionStatus st = host_session_switch_target(hs(s), d, step, &rep);
  out->target_id = rep.target.target_id;
  out->width = rep.target.info.width;
  out->height = rep.target.info.height;
  out->second_ready = rep.second_ready;
  return result(st);
}
int restore_render_resources(void*, void* s) { return host_session_restore_render_resources(hs(s)); }
int set_output_size(void*, void* s, uint32_t w, uint32_t h, uint32_t scale, uint32_t kind) {
  return host_session_set_output_size(hs(s), w, h, scale, kind);
}

// The initialiser is positional, so its order has to follow the members of TitleSessionOps; two
// entries with the same signature could be swapped without a compile error. The adapters ignore
// their first argument and take all state from the session pointer, so one constant table serves
// any number of hosts.
const TitleSessionOps k_ops = {
    nullptr,        create,         destroy,          engage,         pump,
    pump_input,     frame_shown,    info,             execute,        gamma_ramp,
    seal,           represent,      release_render_resources,         present_target,
    continue_present, cancel_present, retire_present, release_target, release_target_switch,
    has_input,      window_status,  open_producer,    release_producer_item, video_state,
    apply_video,    list_displays,  switch_target,    restore_render_resources, set_output_size,
};

}  // namespace

const TitleSessionOps* title_session_host_ops(void) { return &k_ops; }
