// The players load: the replay manager, the race session and its riders, the effect
// textures and, for a replay start, the replay's import; and its reset, release and close.
#include <string.h>

#include "files/boot/boot_neighbours.h"
#include "game/course/course_load.h"
#include "game/course/course_ops.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/game_random.h"
#include "game/loop/race_session.h"
#include "game/world/course_world.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"

namespace {

// Keeps the first failure of the load and passes rc through. Once error is set, players_load_step
// returns it on each later call without running a state, so a latched load can only be reset.
int latch(PlayersLoad* p, int rc) {
  if (rc != 0 && p->error == 0) p->error = rc;
  return rc;
}

// These two codes mean that the same call may be tried again. Whether that becomes a wait or a
// failure is up to each state.
int busy(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

// Keeps a failure of the reset in the first free latch.
void keep(PlayersLoad* p, int rc) {
  if (rc == 0) return;
  // The load's own error may already fill the first latch. With both free, failures 5, 7 and 9
  // leave 5 in error and 7 in error2, and the 9 is dropped.
  if (p->error == 0) {
    p->error = rc;
  } else if (p->error2 == 0) {
    p->error2 = rc;
  }
}

void trampoline(void* record) {
  PlayersRendererCall* call = (PlayersRendererCall*)record;
  // Set before the callback runs, so that the callback can overwrite it: event_begin_on_renderer
  // raises it to 2.
  call->called = 1;
  call->error = call->callback(call);
}

// Runs a callback on the renderer's thread and waits for its answer. The call record is on this
// stack, so run_on_renderer may not return while the callback can still touch it. If the callback
// ran, its code is the answer and the dispatch code is ignored; if it did not, the dispatch code
// is returned, or ZARN_EIO when that was 0.
int run_counted(PlayersLoad* players, int (*callback)(PlayersRendererCall*), uint32_t* called, void* argument) {
  PlayersRendererCall call{players, callback, 0, 0, argument};
  const CourseOps* ops = course_ops();
  int rc = ops->run_on_renderer(ops->context, players, trampoline, &call);
  if (called != nullptr) *called = call.called;
  if (call.called) return call.error;
  return rc != 0 ? rc : ZARN_EIO;
}

int claim_on_renderer(PlayersRendererCall* call) {
  const CourseOps* ops = course_ops();
  PlayersLoad* p = call->players;
  if (ops->renderer_claimed_elsewhere(ops->context, p)) return ZARN_EBUSY;
  int rc = ops->renderer_claim(ops->context, p);
  // players_load_release gives back the textures and the renderer only when this flag is set, so
  // it follows a successful claim and nothing else.
  if (rc == 0) p->renderer_claimed = 1;
  return rc;
}

int replay_request_on_renderer(PlayersRendererCall* call) {
  const CourseOps* ops = course_ops();
  PlayersLoad* p = call->players;
  // A buffer already taken is not taken again; the request just counts as made.
  if (p->replay_taken) {
    p->replay_requested = 1;
    return 0;
  }
  uint8_t requested = 0;
  int rc = ops->replay_request(ops->context, p, &requested);
  if (rc != 0) return rc;
  p->replay_requested = requested;
  if (!requested) return 0;
  void* data = nullptr;
  uint64_t size = 0;
  rc = ops->replay_take(ops->context, p, &data, &size);
  if (rc != 0) return rc;
  p->replay_data = data;
  p->replay_size = size;
  // Marks the buffer as owed back. State 97 returns it at the end of a replay start, or step 7 of
  // the reset does if the load stopped earlier.
  p->replay_taken = 1;
  return 0;
}

int event_begin_on_renderer(PlayersRendererCall* call) {
  const CourseOps* ops = course_ops();
  int32_t reached = 0;
  int rc = ops->event_begin(ops->context, call->players, &reached);
  // The event may have begun even though the call returns an error. event_held then makes the
  // reset end it, and the count of 2 tells state 92 not to begin it a second time.
  if (reached) {
    call->players->event_held = 1;
    call->called = 2;
  }
  return rc;
}

int event_end_on_renderer(PlayersRendererCall* call) {
  const CourseOps* ops = course_ops();
  return ops->event_end(ops->context, call->players);
}

int header_on_renderer(PlayersRendererCall* call) {
  const CourseOps* ops = course_ops();
  PlayersLoad* p = call->players;
  if (p->replay_data == nullptr) return ZARN_ENODATA;
  uint32_t kind = 0;
  uint32_t words[2] = {0, 0};
  int rc = ops->replay_header_read(ops->context, p->replay_data, p->replay_size, &kind, words);
  if (rc != 0) return rc;
  uint32_t riders = 0;
  rc = ops->session_rider_count(ops->context, p, &riders);
  if (rc != 0) return rc;
  // A replay of one rider plays in a one-rider session only, two in a two-rider one.
  if ((kind != 1 && kind != 2) || kind != riders) return ZARN_EILSEQ;
  p->replay_kind = kind;
  p->replay_words[0] = words[0];
  p->replay_words[1] = words[1];
  return 0;
}

int give_back_on_renderer(PlayersRendererCall* call) {
  const CourseOps* ops = course_ops();
  PlayersLoad* p = call->players;
  int rc = ops->replay_give_back(ops->context, p, p->replay_data, p->replay_size);
  // On a busy answer the buffer stays with the record, so the same call can be repeated.
  if (busy(rc)) return rc;
  // Given back, or refused for good: the buffer is no longer this record's to return.
  p->replay_taken = 0;
  p->replay_data = nullptr;
  p->replay_size = 0;
  return rc;
}

// The event's random generator takes its seed from the render settings' generator, which
// only the renderer's thread draws from.
int seed_on_renderer(PlayersRendererCall* call) {
  GameplayContext* g = call->players->context;
  WorldHolder* h = g->course_slots.world;
  if (g->module->event_mode == nullptr || h == nullptr || h->render_settings == nullptr) return ZARN_EINVAL;
  event_mode_random_seed(g->module->event_mode, random_next(&h->render_settings->random));
  return 0;
}

int path_session_on_renderer(PlayersRendererCall* call) {
  GameplayContext* g = call->players->context;
  WorldHolder* h = g->course_slots.world;
  CourseWorld* world = h != nullptr ? h->stream.world.world : nullptr;
  // The session link is set in state 4 and the world comes from the course load, so this can only
  // work after both.
  if (world == nullptr || g->session_link == nullptr) return ZARN_EINVAL;
  return course_world_bind_path_session(world, g->session_link);
}

ModuleLinks* links_of(PlayersLoad* p) { return p->context->module->links; }

enum : uint32_t { CONTEXT_LINKS = 8 };

// The context's links the race session and the simulation read, each with the loader's step
// context value it takes.
void context_link_pairs(PlayersLoad* p, GameplayContext* g, void** links[CONTEXT_LINKS], void* from[CONTEXT_LINKS]) {
  const RiderStepContext& k = p->step_context;
  // The two arrays are paired by position and have to keep the same order. The names do not always
  // match: position 2 gives world_holder the step context's world_path.
  void** const l[CONTEXT_LINKS] = {&g->course_record, &g->scene_record, &g->world_holder, &g->view,
                                   &g->profile,       &g->session_state, &g->event_tables, &g->sound};
  void* const f[CONTEXT_LINKS] = {k.course_record, k.scene_record, k.world_path, k.view,
                                  k.profile,       k.session_state, k.event_tables, k.sound};
  for (uint32_t i = 0; i < CONTEXT_LINKS; ++i) {
    links[i] = l[i];
    from[i] = f[i];
  }
}

// The links the race session and the simulation read of the context: the course world the
// course load streamed, and the loader's step context. A link already set is kept.
void context_links_fill(PlayersLoad* p, GameplayContext* g) {
  const WorldHolder* h = g->course_slots.world;
  // The course link comes from the streamed world and not from the step context, so it is handled
  // apart from the eight pairs, here and in the clear.
  if (g->course == nullptr && h != nullptr) g->course = h->stream.world.world;
  void** links[CONTEXT_LINKS];
  void* from[CONTEXT_LINKS];
  context_link_pairs(p, g, links, from);
  for (uint32_t i = 0; i < CONTEXT_LINKS; ++i)
    if (*links[i] == nullptr) *links[i] = from[i];
}

// Undoes the fill once the session is gone: the links that still name what was filled.
void context_links_clear(PlayersLoad* p, GameplayContext* g, const void* world) {
  // A null world means that the fill did not set the course link, or that there is no world, and
  // the link is left alone.
  if (world != nullptr && g->course == world) g->course = nullptr;
  void** links[CONTEXT_LINKS];
  void* from[CONTEXT_LINKS];
  context_link_pairs(p, g, links, from);
  for (uint32_t i = 0; i < CONTEXT_LINKS; ++i)
    if (from[i] != nullptr && *links[i] == from[i]) *links[i] = nullptr;
}

}  // namespace

// Does the work of one state of the players load. done starts at 1, so a state that completes in
// one call need not touch it, and an operation that needs more calls sets it to 0.
int course_players_state_run(PlayersLoad* p, uint32_t state, int32_t* done) {
  if (p == nullptr || done == nullptr || p->context == nullptr || p->context->module == nullptr) return ZARN_EINVAL;
  *done = 1;
  const CourseOps* ops = course_ops();
  void* c = ops->context;
  GameplayContext* g = p->context;
  switch (state) {
    case 1:
      return ops->replay_manager_open(c, p, done);
    case 2: {
      // The claim is taken by the machine; here the effect textures load.
      ModuleLinks* links = links_of(p);
      DrawContext* draw = links != nullptr ? links->services.draw_context : nullptr;
      if (draw == nullptr || p->module_link_b == nullptr) return ZARN_EINVAL;
      p->draw_context = draw;
      if (effect_textures_load(draw, p->file_service, *p->module_link_b, false, &p->texture_load)) return 0;
      // A failed texture load that left no error of its own is still reported, as ZARN_EIO.
      return p->texture_load.error != 0 ? p->texture_load.error : ZARN_EIO;
    }
    case 3: {
      int32_t present = 0;
      int rc = ops->data_has_section(c, g, 7, &present);
      if (rc != 0) return rc;
      return run_counted(p, seed_on_renderer, nullptr, nullptr);
    }
    case 4: {
      // The context's own race session, named in the riders' step context.
      if (g->session_link != nullptr) return ZARN_EBUSY;
      const WorldHolder* h = g->course_slots.world;
      // Remembered only if the fill is about to set the course link. If the session's init then
      // fails, the clear does not remove a link that was there before.
      const void* world = h != nullptr && g->course == nullptr ? h->stream.world.world : nullptr;
      context_links_fill(p, g);
      int rc = race_session_init(&g->session, g);
      if (rc != 0) {
        context_links_clear(p, g, world);
        return rc;
      }
      // Linked only after the init succeeded: the reset takes a non-null session_link to mean that
      // there is a session to tear down.
      g->session_link = &g->session;
      p->step_context.session = &g->session;
      return 0;
    }
    case 5:
      return run_counted(p, path_session_on_renderer, nullptr, nullptr);
    case 51:
      return ops->riders_init(c, p, done);
    case 6:
      return ops->riders_setup_step(c, p, done);
    case 7: {
      ModuleLinks* links = links_of(p);
      GameLoop* loop = links != nullptr ? links->loop : nullptr;
      if (loop == nullptr) return ZARN_EINVAL;
      // The old target is put aside before it is overwritten; in the other order it would be lost.
      loop->meter.previous_target = loop->meter.target;
      loop->meter.target = PLAYERS_METER_TARGET;
      return 0;
    }
    case 8:
      return ops->replay_control_open(c, p, done);
    case 9:
      return ops->replay_tracks_open(c, p, done);
    case 91:
      return ops->replay_setup(c, p, done);
    case 94:
      return ops->freeride_setup(c, p, done);
    case 95:
      return ops->replay_attach(c, p, done);
    case 96:
      return ops->replay_import(c, p, done);
    default:
      return ZARN_EINVAL;
  }
}

// Does one step of the reset, with done starting at 1. Steps 2 and 7 are missing here because
// players_reset runs them itself on the renderer's thread. Steps 1, 4, 5 and 6 have nothing to do
// when the object they undo was never linked, which lets a load that stopped early go through the
// same sequence.
int course_players_reset_step_run(PlayersLoad* p, uint32_t step, int32_t* done) {
  if (p == nullptr || done == nullptr || p->context == nullptr) return ZARN_EINVAL;
  *done = 1;
  const CourseOps* ops = course_ops();
  void* c = ops->context;
  GameplayContext* g = p->context;
  switch (step) {
    case 0:
      return ops->reset_may_start(c, p);
    case 1:
      return g->session_link != nullptr ? ops->player_frame_release(c, p, done) : 0;
    case 3:
      return ops->sound_stop_course(c, p, done);
    case 4:
      return g->replay_control != nullptr ? ops->replay_control_retire(c, p, done) : 0;
    case 5: {
      RaceSession* session = g->session_link;
      if (session == nullptr) return 0;
      int rc = ops->session_undo(c, p, done);
      // The undo may take several calls; until it reports done, neither the path binding nor the
      // session is touched.
      if (rc != 0 || !*done) return rc;
      // The streamed world lets go of the session's paths before the session goes.
      WorldHolder* h = g->course_slots.world;
      CourseWorld* world = h != nullptr ? h->stream.world.world : nullptr;
      if (world != nullptr && world->paths.session == session) {
        rc = course_world_unbind_path_session(world, session);
        if (rc != 0) {
          *done = busy(rc) ? 0 : 1;
          return rc;
        }
      }
      rc = race_session_release(session);
      // Only a busy release keeps the session for another call. After any other code the links are
      // dropped all the same and the code is handed back for players_reset to record.
      if (busy(rc)) {
        *done = 0;
        return rc;
      }
      g->session_link = nullptr;
      if (p->step_context.session == session) p->step_context.session = nullptr;
      // Runs last because it compares the links with the step context's values and the streamed
      // world, both still held at this point.
      context_links_clear(p, g, world);
      return rc;
    }
    case 6:
      return g->replay_manager != nullptr ? ops->replay_manager_close(c, p, done) : 0;
    default:
      return ZARN_EINVAL;
  }
}

namespace {

// The players' one step of the table: 0 advanced (next in *next), or a code; *wait 1 keeps
// the state without an error.
int players_state_run(PlayersLoad* p, uint32_t state, uint32_t* next, int32_t* wait) {
  const CourseOps* ops = course_ops();
  *wait = 0;
  int rc = 0;
  int32_t step_done = 1;
  uint32_t called = 0;
  // Without a replay the states run 1 to 5, 51, 6 to 9, 90 and 10. With one, 90 leads on through
  // 91 to 97 and then to 10. The value 10 has no case here, since players_load_step stops on it.
  switch (state) {
    // A busy code is not a wait in these states, nor in 2, 6, 9 and 51: it is returned as it is
    // and players_load_step latches it as the load's error.
    case 1: case 3: case 4: case 5: case 7: case 8:
      rc = ops->players_state(ops->context, p, state, &step_done);
      *next = state == 5 ? 51 : state == 9 ? 90 : state + 1;
      return rc;
    case 9:
      rc = ops->players_state(ops->context, p, state, &step_done);
      *next = 90;
      return rc;
    case 51:
      rc = ops->players_state(ops->context, p, state, &step_done);
      *next = 6;
      return rc;
    case 2:
      if (!p->renderer_claimed) {
        rc = run_counted(p, claim_on_renderer, nullptr, nullptr);
        if (rc != 0) return rc;
      }
      rc = ops->players_state(ops->context, p, state, &step_done);
      *next = 3;
      return rc;
    case 6:
      rc = ops->players_state(ops->context, p, state, &step_done);
      // The riders' set-up is spread over several calls: code 0 with step_done 0 keeps state 6
      // without an error.
      if (rc == 0 && !step_done) *wait = 1;
      *next = 7;
      return rc;
    case 90:
      rc = run_counted(p, replay_request_on_renderer, nullptr, nullptr);
      if (busy(rc)) *wait = 1;
      *next = p->replay_requested ? 91 : 10;
      // A busy request is reported through wait alone. If the code were passed on as well, the
      // caller would latch it and end the load.
      return busy(rc) ? 0 : rc;
    case 91:
      p->replay_session_done = 1;
      rc = ops->players_state(ops->context, p, state, &step_done);
      // A set-up that answered with its result word set asks to be called again.
      if (rc != 0 && p->setup_result && busy(rc)) {
        *wait = 1;
        return 0;
      }
      *next = 92;
      return rc;
    case 92:
      rc = run_counted(p, event_begin_on_renderer, &called, nullptr);
      // Busy with a count below 2 means that the event was not reached, so the state is tried
      // again. Busy with a count of 2 means that it did begin; the code is then returned and
      // latched rather than beginning the event twice.
      if (busy(rc) && called != 2) {
        *wait = 1;
        return 0;
      }
      *next = 93;
      return rc;
    case 93:
      rc = run_counted(p, header_on_renderer, nullptr, nullptr);
      *next = 94;
      break;
    case 94: case 95: case 96:
      rc = ops->players_state(ops->context, p, state, &step_done);
      if (rc == 0 && !step_done) *wait = 1;
      *next = state + 1;
      break;
    case 97:
      rc = run_counted(p, give_back_on_renderer, nullptr, nullptr);
      *next = 10;
      break;
    default:
      return ZARN_EINVAL;
  }
  // States 93 to 97 come through here, and for them a busy code only means another try on the next
  // call.
  if (busy(rc)) {
    *wait = 1;
    return 0;
  }
  return rc;
}

}  // namespace

int players_load_call_on_renderer(PlayersLoad* players, int (*callback)(PlayersRendererCall* call)) {
  if (players == nullptr || callback == nullptr) return ZARN_EINVAL;
  return run_counted(players, callback, nullptr, nullptr);
}

// called may be null. Otherwise it receives 0 if the callback never ran, 1 if it ran, or the value
// the callback itself stored; argument reaches the callback through the call record.
int players_load_call_counted(PlayersLoad* players, int (*callback)(PlayersRendererCall* call), uint32_t* called,
                              void* argument) {
  if (players == nullptr || callback == nullptr) return ZARN_EINVAL;
  return run_counted(players, callback, called, argument);
}

// Opens the record over a built course. All checks come before the first write, so a refusal
// leaves both the record and the course as they were.
int players_load_begin(PlayersLoad* players, Course* course, const RiderStepContext* step_context, void* links,
                       void* module_link_a, void* roster, int32_t* module_link_b) {
  if (players == nullptr || course == nullptr || step_context == nullptr || links == nullptr ||
      module_link_a == nullptr || roster == nullptr || module_link_b == nullptr || course->context == nullptr ||
      course->context->module == nullptr || course->file_service == nullptr) {
    return ZARN_EINVAL;
  }
  // A non-null context marks a record as open, and a course takes one players load at a time.
  if (players->context != nullptr || course->players != nullptr) return ZARN_EBUSY;
  if (course->closing || course->state != COURSE_BUILT || course->error != 0) return ZARN_EINVAL;
  GameplayContext* g = course->context;
  if (step_context->context != g) return ZARN_EINVAL;
  const CourseOps* ops = course_ops();
  // The record is not linked yet: the checks see it as the caller filled it.
  PlayersLoad probe = *players;
  probe.course = course;
  probe.context = g;
  probe.file_service = course->file_service;
  int rc = ops->players_begin_check(ops->context, &probe);
  if (rc != 0) return rc;
  if (ops->module_quitting(ops->context, &probe)) return ZARN_ENOTSUP;
  // A session, replay manager or replay control still linked belongs to an earlier load that has
  // not been torn down yet.
  if (g->session_link != nullptr || g->replay_manager != nullptr || g->replay_control != nullptr) {
    return ZARN_EBUSY;
  }
  // Only looked at here; the claim itself is made in state 2, where the renderer may have been
  // taken in the meantime and is checked again.
  if (ops->renderer_claimed_elsewhere(ops->context, &probe)) return ZARN_EBUSY;
  players->links = links;
  players->module_link_a = module_link_a;
  players->roster = roster;
  players->module_link_b = module_link_b;
  // Copied by value, so state 4 writes its session into this record's copy and the caller's step
  // context stays unchanged.
  players->step_context = *step_context;
  players->file_service = course->file_service;
  players->course = course;
  players->context = g;
  // The link runs both ways. The step and the release both refuse a record whose course names
  // another one.
  course->players = players;
  players->state = 1;
  return 0;
}

// Runs states in a row until one waits, one fails or state 10 is reached. A return of 0 with done
// at 0 asks for another call; any failure past the entry checks on the links is final, and
// players_reset is the way on.
int players_load_step(PlayersLoad* players, int32_t* done) {
  if (players == nullptr || done == nullptr || players->context == nullptr || players->context->module == nullptr ||
      players->file_service == nullptr) {
    return ZARN_EINVAL;
  }
  const CourseOps* ops = course_ops();
  int rc = ops->players_thread_check(ops->context, players);
  if (rc != 0) return rc;
  *done = 0;
  if (players->course == nullptr || players->course->players != players) return ZARN_EINVAL;
  // An earlier failure is reported ahead of a cancel, so the caller still sees the cause after the
  // reset has marked the record cancelled.
  if (players->error != 0) return players->error;
  if (players->cancelled) return ZARN_ECANCELED;
  if (ops->module_quitting(ops->context, players)) return latch(players, ZARN_ENOTSUP);
  for (;;) {
    uint32_t state = players->state;
    if (state == 10) {
      *done = 1;
      return 0;
    }
    uint32_t next = state;
    int32_t wait = 0;
    rc = players_state_run(players, state, &next, &wait);
    if (rc != 0) return latch(players, rc);
    // The state number is not moved, so the next call runs the same state again.
    if (wait) return 0;
    players->state = next;
  }
}

namespace {

// The entry of the reset and the release: a record never opened has nothing to undo (false,
// *rc 0); an opened one needs its links and the players' thread. True to go on.
bool players_undo_entered(PlayersLoad* players, int* rc) {
  *rc = 0;
  if (players == nullptr) {
    *rc = ZARN_EINVAL;
    return false;
  }
  // Covers a record that was already closed too, since the close zeroes it.
  if (players->context == nullptr) return false;
  if (players->context->module == nullptr || players->file_service == nullptr) {
    *rc = ZARN_EINVAL;
    return false;
  }
  const CourseOps* ops = course_ops();
  *rc = ops->players_thread_check(ops->context, players);
  return *rc == 0;
}

}  // namespace

// Undoes the load from whichever state it reached, one resumable step at a time. A step that
// finishes with an error does not stop the reset: the error is kept in the record and the next
// step runs. The return is therefore 0 at the end even after failures, and callers have to read
// error and error2.
int players_reset(PlayersLoad* players) {
  int rc = 0;
  if (!players_undo_entered(players, &rc)) return rc;
  const CourseOps* ops = course_ops();
  if (players->reset_done) return 0;
  int32_t done = 1;
  if (players->reset_step == 0) {
    rc = ops->reset_step(ops->context, players, 0, &done);
    if (rc != 0) return rc;
    // Set only once step 0 has allowed the reset; a refusal there leaves the load able to go on.
    // Past this point it cannot advance any more.
    players->cancelled = 1;
    players->reset_step = 1;
  }
  while (players->reset_step <= 7) {
    uint32_t step = players->reset_step;
    done = 1;
    rc = 0;
    if (step == 2) {
      if (players->event_held) {
        rc = run_counted(players, event_end_on_renderer, nullptr, nullptr);
        if (busy(rc)) return rc;
        // Cleared after a failure as well, because only a busy answer is worth another try.
        players->event_held = 0;
      }
    } else if (step == 7) {
      // The replay buffer goes back last, after the replay control, the session and the replay
      // manager have been through their steps. A replay start that got past state 97 has already
      // returned it and skips this.
      if (players->replay_taken) {
        rc = run_counted(players, give_back_on_renderer, nullptr, nullptr);
        if (busy(rc)) return rc;
      }
    } else {
      rc = ops->reset_step(ops->context, players, step, &done);
    }
    keep(players, rc);
    // The step counter has not moved, so the next call repeats this step; an unfinished step with
    // code 0 is reported as ZARN_EBUSY.
    if (!done) return rc != 0 ? rc : ZARN_EBUSY;
    ++players->reset_step;
  }
  players->reset_done = 1;
  return 0;
}

// Gives back the effect textures and the renderer but leaves the record open. It demands a
// finished reset, so that nothing of the session is still in use when the textures go.
int players_load_release(PlayersLoad* players) {
  int rc = 0;
  if (!players_undo_entered(players, &rc)) return rc;
  const CourseOps* ops = course_ops();
  if (!players->reset_done) return ZARN_EBUSY;
  rc = ops->release_check(ops->context, players);
  if (rc != 0) return rc;
  // A null course is accepted: the module retire closes the course before it releases the players
  // and clears this link when it does.
  if (players->course != nullptr && players->course->players != players) return ZARN_EINVAL;
  // Makes a second release harmless, which players_load_close relies on when the retire has
  // already released the record.
  if (!players->renderer_claimed) return 0;
  if (ops->renderer_claimed_elsewhere(ops->context, players)) return ZARN_EBUSY;
  // The textures go while the renderer is still claimed, and the claim flag is cleared only after
  // both calls succeeded, so a failure in between can be retried.
  rc = ops->effect_textures_release(ops->context, players);
  if (rc != 0) return rc;
  rc = ops->renderer_release(ops->context, players);
  if (rc != 0) return rc;
  players->renderer_claimed = 0;
  return 0;
}

// Releases, unlinks and zeroes the record. A nonzero return can mean two things: a refused release
// with the record still open, or the error2 of a record that is now closed. The context tells them
// apart, as it is null only after the close.
int players_load_close(PlayersLoad* players) {
  if (players == nullptr) return ZARN_EINVAL;
  if (players->context == nullptr) return 0;
  int rc = players_load_release(players);
  if (rc != 0) return rc;
  if (players->course != nullptr && players->course->players == players) players->course->players = nullptr;
  // Saved first, since the memset wipes it along with everything else.
  int32_t error2 = players->error2;
  memset(players, 0, sizeof *players);
  return error2;
}
