/*
 * Stands in for the operations behind course loading, building and the players' load. Most entries
 * log a name through answer(), which also picks the scripted result, so a test steers a run by
 * name and then checks the log for order. Counters record claims, takes and borrows so that their
 * releases can be matched. The doubles install their table on construction and put the previous
 * one back on destruction; the rig supplies a zeroed context and drives the real step functions
 * over it.
 */
#include "tests/support/course_load_doubles.h"

#include <stdlib.h>
#include <string.h>

#include "files/file_service.h"
#include "game/course/course_load.h"
#include "game/rider/body/rider_probes.h"
#include "game/world/collision/terrain_sample_cache.h"
#include "game/world/world_holder.h"
#include "host/common/status.h"
#include "tests/support/step_loop.h"

namespace {

CourseLoadDoubles* of(void* c) { return (CourseLoadDoubles*)c; }

const char* const kNames[22] = {"alpine", "glacier", "ridge", "summit", "tundra", "canyon", "peak", "valley",
                                "slope", "pass", "crest", "drift", "basin", "cirque", "col", "fjord",
                                "moraine", "serac", "couloir", "bowl", "chute", "cornice"};

// The lambdas capture nothing, so they convert to plain function pointers; all state comes through
// the context argument, which the constructor sets to the doubles.
void fill(CourseOps* o) {
  o->open_check = [](void* c, GameplayContext*, Course*, void*, void*) { return of(c)->answer("open_check"); };
  o->course_id = [](void* c, GameplayContext*, int32_t* out) {
    *out = of(c)->course_id;
    return of(c)->answer("course_id");
  };
  o->step_rate = [](void* c, GameplayContext*, int32_t* out) {
    *out = of(c)->rate;
    return of(c)->answer("step_rate");
  };
  o->course_name = [](void* c, GameplayContext*, uint32_t id) -> const char* {
    return id < 22 ? of(c)->names[id] : nullptr;
  };
  o->host_course_counter = [](void* c, void*) { return &of(c)->host_counter; };
  o->sound_borrow_world = [](void* c, void*, int32_t* borrowed) {
    CourseLoadDoubles* d = of(c);
    int rc = d->answer("sound_borrow");
    *borrowed = d->borrow_given;
    if (*borrowed) ++d->sound_borrows;
    // A result scripted by name wins over borrow_error. In both cases the borrow has already been
    // handed out and counted, so a failing call can still leave a borrow behind.
    return rc != 0 ? rc : d->borrow_error;
  };
  o->archive_cell = [](void* c, GameplayContext*) { return of(c)->context_cell ? &of(c)->archive_cell : nullptr; };
  o->file_service = [](void* c, GameplayContext*) { return of(c)->files; };
  o->world_holder = [](void* c, GameplayContext*) { return of(c)->holder; };
  o->data_has_section = [](void* c, GameplayContext*, uint32_t section, int32_t* present) {
    *present = section == 0 ? of(c)->section0 : 1;
    return of(c)->answer("section " + std::to_string(section));
  };
  o->event_current = [](void* c, GameplayContext*, int32_t* present) {
    *present = of(c)->event_present;
    return 0;
  };
  o->file_submit = [](void* c, FileService*, FileJob* job) {
    CourseLoadDoubles* d = of(c);
    int rc = d->answer(job->kind == FILE_JOB_MOUNT ? "mount" : "unmount");
    // A scripted failure is reported through the job's status with a return of 0, not as the
    // return value itself.
    if (rc != 0) {
      job->status.code = rc;
      return 0;
    }
    if (job->kind == FILE_JOB_MOUNT && job->target != nullptr) {
      // The target and priority are added after the lookup, so a failure is scripted under plain
      // "mount" while the log holds the longer text.
      d->log.back() += std::string(" ") + (const char*)job->target + " " + std::to_string(job->priority);
    }
    return 1;
  };
  o->file_wait = [](void* c, FileService*, FileJob* job, int32_t*) {
    CourseLoadDoubles* d = of(c);
    job->status.kind = d->job_status_kind;
    job->status.code = d->job_status_code;
    // The archive is only the address of a word in the doubles: a non-null marker with no mounted
    // archive behind it.
    if (job->kind == FILE_JOB_MOUNT && d->mount_archive) job->status.archive = (MountedArchive*)&d->archive_word;
    if (job->kind == FILE_JOB_UNMOUNT && d->unmount_clears) job->target = nullptr;
    return 1;
  };
  o->file_finish = [](void*, FileService*, FileJob*) { return 1; };
  o->build_state = [](void* c, Course*, uint32_t state) { return of(c)->answer("build " + std::to_string(state)); };
  o->stream_throttle = [](void* c, GameplayContext*, uint32_t on) {
    return of(c)->answer(on ? "throttle on" : "throttle off");
  };
  o->sections_load = [](void* c, GameplayContext*, uint32_t course) {
    return of(c)->answer("sections_load " + std::to_string(course));
  };
  o->sections_refresh = [](void* c, GameplayContext*) { return of(c)->answer("sections_refresh"); };
  o->sections_ready = [](void* c, GameplayContext*, uint32_t, int32_t* ready) {
    CourseLoadDoubles* d = of(c);
    int rc = d->answer("sections_ready");
    *ready = d->sections_polls == 0;
    // With sections_polls at 2 the first two calls answer not ready and the third ready. A call
    // that returns an error uses up a poll too.
    if (d->sections_polls) --d->sections_polls;
    return rc;
  };
  o->sections_stream = [](void* c, GameplayContext*) { return of(c)->answer("sections_stream"); };
  o->sound_world_update = [](void* c, GameplayContext*) { return of(c)->answer("sound_update"); };
  o->load_begin_check = [](void* c, CourseLoader*, GameplayContext*) { return of(c)->answer("load_check"); };
  o->load_thread_check = [](void*, const CourseLoader*) { return 0; };
  o->load_state = [](void* c, CourseLoader*, uint32_t state) { return of(c)->answer("load " + std::to_string(state)); };
  o->world_open = [](void* c, CourseLoader*) { return of(c)->answer("load 14"); };
  o->lights_load = [](void* c, CourseLoader*) { return of(c)->answer("load 21"); };
  o->players_begin_check = [](void* c, PlayersLoad*) { return of(c)->answer("players_check"); };
  o->players_thread_check = [](void*, PlayersLoad*) { return 0; };
  // Only the presence of the "quitting" key matters, even with a value of 0, and the call is not
  // logged.
  o->module_quitting = [](void* c, PlayersLoad*) { return of(c)->fail.count("quitting") ? 1 : 0; };
  o->renderer_claimed_elsewhere = [](void* c, PlayersLoad*) { return of(c)->renderer_busy_elsewhere ? 1 : 0; };
  o->renderer_claim = [](void* c, PlayersLoad*) {
    int rc = of(c)->answer("claim");
    if (rc == 0) ++of(c)->claims;
    return rc;
  };
  o->renderer_release = [](void* c, PlayersLoad*) {
    // Counted before the answer, so a failing release counts as well, unlike a claim, which counts
    // only on success.
    ++of(c)->claim_releases;
    return of(c)->answer("claim_release");
  };
  o->players_state = [](void* c, PlayersLoad*, uint32_t state, int32_t* done) {
    CourseLoadDoubles* d = of(c);
    int rc = d->answer("players " + std::to_string(state));
    *done = 1;
    // State 6 stays unfinished for setup_done_after calls: with 2, the third call reports done.
    // The other states finish at once.
    if (state == 6 && d->setup_done_after > 0) {
      --d->setup_done_after;
      *done = 0;
    }
    return rc;
  };
  o->replay_request = [](void* c, PlayersLoad*, uint8_t* requested) {
    *requested = of(c)->replay_requested;
    return of(c)->answer("players 90");
  };
  o->replay_take = [](void* c, PlayersLoad*, void** data, uint64_t* size) {
    CourseLoadDoubles* d = of(c);
    int rc = d->answer("take");
    if (rc != 0) return rc;
    ++d->takes;
    // Kind 2 picks the second header and any other value the first. Byte 0 is then overwritten
    // with the scripted kind, so an odd kind such as 5 still carries the words 7 and 9.
    uint32_t k = d->replay_kind == 2 ? 1 : 0;
    memcpy(d->replay_buffer, d->replay_headers[k], sizeof d->replay_headers[k]);
    d->replay_buffer[0] = (uint8_t)d->replay_kind;
    *data = d->replay_buffer;
    *size = sizeof d->replay_buffer;
    return 0;
  };
  o->replay_give_back = [](void* c, PlayersLoad*, void* data, uint64_t) {
    CourseLoadDoubles* d = of(c);
    int rc = d->answer("give_back");
    // Only the buffer that replay_take handed out counts as given back.
    if (rc == 0 && data == d->replay_buffer) ++d->gives;
    return rc;
  };
  o->event_begin = [](void* c, PlayersLoad*, int32_t* reached) {
    CourseLoadDoubles* d = of(c);
    int rc = d->answer("players 92");
    *reached = rc == 0;
    if (rc == 0) ++d->event_begins;
    return rc;
  };
  o->event_end = [](void* c, PlayersLoad*) {
    int rc = of(c)->answer("event_end");
    if (rc == 0) ++of(c)->event_ends;
    return rc;
  };
  o->replay_header_read = [](void* c, const void* data, uint64_t size, uint32_t* kind, uint32_t words[2]) {
    int rc = of(c)->answer("players 93");
    if (rc != 0) return rc;
    // Checked before any byte is read, as the words come from bytes 4 and 5 of an eight-byte
    // header.
    if (size < 8) return (int)ZARN_EILSEQ;
    const uint8_t* b = (const uint8_t*)data;
    *kind = b[0];
    words[0] = b[4];
    words[1] = b[5];
    return 0;
  };
  o->session_rider_count = [](void* c, PlayersLoad*, uint32_t* out) {
    *out = of(c)->session_riders;
    return 0;
  };
  o->reset_step = [](void* c, PlayersLoad*, uint32_t step, int32_t* done) {
    int rc = of(c)->answer("reset " + std::to_string(step));
    *done = rc != ZARN_EBUSY && rc != ZARN_EAGAIN;
    return rc;
  };
  o->release_check = [](void* c, PlayersLoad*) { return of(c)->answer("release_check"); };
  o->effect_textures_release = [](void* c, PlayersLoad*) { return of(c)->answer("textures_release"); };
  o->run_on_renderer = [](void*, PlayersLoad*, void (*fn)(void*), void* record) {
    // Runs at once on the calling thread, so the record need only live until this call returns.
    fn(record);
    return 0;
  };
  // The scene's collision query user, as its bind makes it: the holder's player count and
  // the sample cache.
  o->player_world_link = [](void*, PlayerWorld* w, WorldHolder* h) {
    int rc = 0;
    // Refuses a world that is already linked and a holder that is closing or not open. The player
    // count rises only after the cache is made, so a failure leaves the holder unchanged.
    if (w->holder != nullptr || h->closing || !h->open) return (int)ZARN_EINVAL;
    if ((rc = terrain_sample_cache_create(&w->cache)) != 0) {
      terrain_sample_cache_free(&w->cache);
      return rc;
    }
    ++h->player;
    w->holder = h;
    return 0;
  };
  o->player_world_unlink = [](void*, PlayerWorld* w) {
    terrain_sample_cache_free(&w->cache);
    // Clearing the holder afterwards keeps a second unlink from lowering the count again.
    if (w->holder != nullptr) --w->holder->player;
    w->holder = nullptr;
    return 0;
  };
}

}  // namespace

CourseLoadDoubles::CourseLoadDoubles() {
  ops = *course_ops_unbuilt();  // entries the doubles leave alone answer as unbuilt
  ops.context = this;
  fill(&ops);
  for (uint32_t i = 0; i < 22; ++i) strncpy(names[i], kNames[i], sizeof names[i]);
  // Replay headers: kind, three reserved bytes, the two header words.
  const uint8_t one[8] = {1, 0, 0, 0, 7, 9, 0, 0};
  const uint8_t two[8] = {2, 0, 0, 0, 3, 4, 0, 0};
  memcpy(replay_headers[0], one, 8);
  memcpy(replay_headers[1], two, 8);
  // Zeroed, so the holder starts with its open flag clear and player_world_link answers
  // ZARN_EINVAL until that flag is set.
  holder = (WorldHolder*)calloc(1, sizeof(WorldHolder));
  previous_ = course_ops_install(&ops);
}

CourseLoadDoubles::~CourseLoadDoubles() {
  // The previous table goes back before the holder that this one hands out is freed.
  course_ops_install(previous_);
  free(holder);
}

// Busy answers come before failures: with busy 2 and a failure under one name, two calls answer
// busy and the third fails. Names must match exactly, and each call is logged whatever it answers.
// The busy code is ZARN_EBUSY unless busy_code names another.
int CourseLoadDoubles::answer(const std::string& name) {
  log.push_back(name);
  auto b = busy.find(name);
  if (b != busy.end() && b->second > 0) {
    --b->second;
    auto code = busy_code.find(name);
    return code != busy_code.end() ? code->second : ZARN_EBUSY;
  }
  auto f = fail.find(name);
  return f != fail.end() ? f->second : 0;
}

std::vector<std::string> CourseLoadDoubles::calls(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& s : log) {
    // A plain prefix match, so "load 1" also finds "load 14"; results keep the order of the calls.
    if (s.compare(0, prefix.size(), prefix) == 0) out.push_back(s);
  }
  return out;
}

CourseLoadRig::CourseLoadRig() : loader(new CourseLoader()) {
  // calloc runs no constructors, so each field not set below starts as zero bytes.
  context = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  module = (GameModule*)calloc(1, sizeof(GameModule));
  context->module = module;
  context->bound = 1;
  context->course_slots.open = 1;
}

CourseLoadRig::~CourseLoadRig() {
  free(context);
  free(module);
}

int CourseLoadRig::run_load(int limit) { return run_steps_until_done(course_load_step, loader.get(), limit); }

int CourseLoadRig::open_and_build() {
  Course* course = &loader->course;
  int rc = course_world_open(course, context, sound, host, nullptr, 0, 0);
  // A failed open returns its own code and no build step is run.
  if (rc != 0) return rc;
  return run_steps_until_done(course_build_step, course, 100);
}

int CourseLoadRig::begin_players() {
  // Only the context is filled in; the rest of this local step record is zero.
  RiderStepContext step{};
  step.context = context;
  return players_load_begin(&loader->players, &loader->course, &step, links, link_a, roster, &link_b);
}

int CourseLoadRig::run_players(int limit) { return run_steps_until_done(players_load_step, &loader->players, limit); }
