/*
 * Fills a course phase's neighbour table with small functions that turn a call into a name, look
 * up the scripted code for it and write outputs from the rig's fields. The table's context is the
 * rig itself, so the state is shared: a started command or a borrow changes words that later
 * queries read back. Actions go into the log, while plain queries can be made to fail but leave no
 * entry. The constructor wires record, table and context together, after which a test calls enter,
 * then the stepping helper, then the closing one.
 */
#include "tests/support/course_phase_doubles.h"

#include <string.h>

#include "game/loop/game_module.h"
#include "host/common/status.h"

namespace {

// The context pointer in each neighbour call is the rig, as the constructor stores this in the
// table.
CoursePhaseRig* R(void* c) { return static_cast<CoursePhaseRig*>(c); }

// Logs the call and answers its scripted code.
int call(void* c, const std::string& name) {
  // Logging comes before the answer, so failed and busy calls are in the log too and a test can
  // count the attempts.
  R(c)->record_call(name);
  return R(c)->answer(name);
}

// A resumable call: its code, else not done while `later` says so.
int resumable(void* c, const std::string& name, StepResult* out) {
  // Clearing first means a failed or unfinished call leaves done at 0, whatever the caller's
  // result held before.
  step_result_clear(out);
  int rc = call(c, name);
  // A nonzero code returns before not_done is asked, so failures use up none of the name's later
  // count. With later["slot_run 1"] = 2 and no failures, two calls answer 0 without done and the
  // third is done.
  if (rc != 0 || R(c)->not_done(name)) return rc;
  out->done = 1;
  out->clean = 1;
  return 0;
}

// The 1/0 style: 1 done, or 0 with the code.
int boolean(void* c, const std::string& name, int* code) {
  // The return value is inverted against the other doubles: a scripted 16 comes back as 0 with 16
  // in the code, and a scripted 0 as 1.
  int rc = call(c, name);
  *code = rc;
  return rc == 0 ? 1 : 0;
}

int d_in_event(void* c, GameplayContext*) { return R(c)->in_event; }
int host_words(void* c, ScriptHost*, CoursePhaseHostWords* out) {
  // This goes to answer and not to call, so the query can be failed by name but does not clutter
  // the log. The words are copied out on success alone; a failure leaves the caller's copy as it
  // was.
  int rc = R(c)->answer("host_words");
  if (rc == 0) *out = R(c)->host;
  return rc;
}
int borrow_add(void* c, ScriptHost*, int32_t delta) {
  // The name carries just the sign, while the counter moves by the real delta. The cast makes -1
  // wrap, so adding it to an unsigned count of 1 gives 0. A failed call leaves the count alone,
  // which lets a test see a borrow that still has to be given back.
  int rc = call(c, delta > 0 ? "borrow +1" : "borrow -1");
  if (rc == 0) R(c)->host.borrow_count += static_cast<uint32_t>(delta);
  return rc;
}
int course_filter(void* c, GameplayContext*, ScriptHost*, const char* name, int* code) {
  // The length is capped at 16 because a name that fills its field has no terminator to stop at.
  return boolean(c, std::string("course_filter ") + std::string(name, strnlen(name, 16)), code);
}
int filter_begin(void* c, ScriptHost*, int32_t* ready, int* code) {
  *ready = R(c)->filter_ready;
  // The ready word was already written from the rig, so the caller sees it even when the code is a
  // failure.
  return boolean(c, "filter_begin", code);
}
int filter_load(void* c, ScriptHost*, uint32_t slot, int32_t* status, int* code) {
  *status = R(c)->filter_status[slot & 1];
  // The logged name has the full slot number, but the status lookup masks it to the two entries:
  // slot 2 would read the status of slot 0.
  return boolean(c, "filter_load " + std::to_string(slot), code);
}
int player_step(void* c, GameplayContext*, ScriptHost*, uint32_t slot, uint32_t speech) {
  // Slot and speech flag are both part of the name, so a failure set for "player_step 0 1" does
  // not touch "player_step 0 0".
  return call(c, "player_step " + std::to_string(slot) + " " + std::to_string(speech));
}
int special(void* c, GameplayContext*, ScriptHost*, ScriptOperationRecord* record, uint32_t kind, uint32_t mode,
            int32_t* done) {
  std::string name = "special " + std::to_string(kind) + " " + std::to_string(mode);
  int rc = call(c, name);
  // The record is marked active even when the call fails, so the code under test has an operation
  // to finish afterwards. Progress is the rig's choice and does not depend on the code.
  record->active = 1;
  record->progress = R(c)->script_op_progress ? 1 : 0;
  *done = rc == 0 && !R(c)->not_done(name) ? 1 : 0;
  return rc;
}
int op_finish(void* c, ScriptOperationRecord*, StepResult* out) { return resumable(c, "op_finish", out); }
int command_start(void* c, GameplayContext*, ScriptHost*, uint32_t slot, uint32_t a, uint32_t b, int32_t* owned,
                  int32_t* retry) {
  *owned = 1;
  *retry = R(c)->command_retry;
  // Owned and retry are set before the answer is known, so a failing command still reports itself
  // as owned.
  std::string name = "command " + std::to_string(slot) + " " + std::to_string(a) + " " + std::to_string(b);
  int rc = call(c, name);
  if (rc == 0) {
    // A started command is visible to later queries: host_words reports this slot as the active
    // player and player_status answers 3 for it. Both happen on code 0 even if the retry word is
    // set, and neither is undone here; a test that wants another status sets it in the rig.
    R(c)->host.active_player = static_cast<int32_t>(slot);
    R(c)->player_status[slot & 1] = 3;
  }
  return rc;
}
int d_player_status(void* c, ScriptHost*, uint32_t slot, int32_t* out) {
  *out = R(c)->player_status[slot & 1];
  // Reading a status is not logged, so polling it adds nothing to the log.
  return R(c)->answer("player_status");
}
int queue_end(void* c, ScriptHost*, uint32_t count) { return call(c, "queue_end " + std::to_string(count)); }
int slot_run(void* c, ScriptHost*, uint32_t slot, StepResult* out) {
  std::string name = "slot_run " + std::to_string(slot);
  int rc = resumable(c, name, out);
  // This counts finished runs, not calls: a slot that answers not done twice and then done adds 1.
  // The bound matches the four counters; a higher slot is still logged but not counted.
  if (out->done && slot < 4) R(c)->slot_runs[slot]++;
  return rc;
}
int course_words(void* c, GameplayContext*, uint32_t* special_flag, uint32_t* has_script) {
  *special_flag = R(c)->special_flag;
  *has_script = R(c)->has_script;
  return R(c)->answer("course_words");
}
int table_entry(void* c, GameplayContext*, uint32_t index, char name[16], uint32_t* mark) {
  // The entry's name follows from its index, so index 7 gives "course07" and a test can tell from
  // a later "course_filter course07" which entry was picked.
  snprintf(name, 16, "course%02u", index);
  *mark = R(c)->table_mark;
  return R(c)->answer("table_entry");
}
int entry_store(void* c, GameplayContext*, uint32_t index) { return call(c, "entry_store " + std::to_string(index)); }
int script_step(void* c, GameplayContext*, const void*, uint32_t, int32_t* word, StepResult* out) {
  *word = 0;
  // The word is zeroed on each call, including those that fail or are not done.
  return resumable(c, "script_step", out);
}
int script_begin(void* c, GameplayContext*) { return call(c, "script_begin"); }
int script_run(void* c, GameplayContext*) { return call(c, "script_run"); }
int script_end(void* c, GameplayContext*) { return call(c, "script_end"); }
int single_step(void* c, GameplayContext*, const void*) { return call(c, "single_step"); }
int refresh(void* c, GameplayContext*) { return call(c, "refresh"); }
int has_section(void* c, GameplayContext*, uint32_t section, int32_t* out) {
  *out = section < 14 ? R(c)->sections[section] : 0;
  return R(c)->answer("has_section");
}
int get_state(void* c, GameplayContext*, ProfileState** profile, SessionState** session) {
  *profile = nullptr;
  *session = nullptr;
  // Both pointers are null even when the code is 0, so callers get a successful answer without any
  // state behind it.
  return R(c)->answer("get_state");
}
int set_context(void* c, GameplayContext*, uint32_t which, int* error) {
  return boolean(c, "set_context " + std::to_string(which), error);
}
int event_count(void* c, GameplayContext*, int32_t count, int* error) {
  return boolean(c, "event_count " + std::to_string(count), error);
}
int apply_setup(void* c, GameplayContext*, int* error) { return boolean(c, "apply_setup", error); }
int store_players(void* c, GameplayContext*, int* error) { return boolean(c, "store_players", error); }
int store_values(void* c, GameplayContext*, uint32_t index, int32_t, int32_t) {
  // The two values are dropped; the log shows just which player index was stored.
  return call(c, "store_values " + std::to_string(index));
}
int career(void* c, GameplayContext*, CoursePhaseCareer* out) {
  out->player_kind = R(c)->career_kind;
  out->character = R(c)->career_character;
  // These two are handed out as addresses inside the rig, so writes through them land in visited
  // and last_course, where a test reads them. They stay valid as long as the rig lives.
  out->visited = &R(c)->visited;
  out->last_course = &R(c)->last_course;
  return R(c)->answer("career");
}
int score_targets(void* c, GameplayContext*) { return call(c, "score_targets"); }
int event_begin(void* c, GameplayContext*, uint32_t position, const void*, int* is_owner, StepResult* out) {
  *is_owner = R(c)->event_owner;
  // The position is part of the name, so begins at different positions have separate failure and
  // not-done counts. The owner word is written on every call, finished or not.
  return resumable(c, "event_begin " + std::to_string(position), out);
}
int event_end(void* c, GameplayContext*, const void*, StepResult* out) { return resumable(c, "event_end", out); }
int d_event_kind(void* c, GameplayContext*, int32_t* out) {
  *out = R(c)->event_kind;
  return R(c)->answer("event_kind");
}
int d_ridden(void* c, GameplayContext*, int32_t* out) {
  *out = R(c)->ridden;
  return R(c)->answer("ridden");
}
int player_values(void* c, GameplayContext*, uint32_t index, int32_t* a, int32_t* b) {
  *a = static_cast<int32_t>(index);
  *b = 0;
  return R(c)->answer("player_values");
}
int goal_time(void* c, GameplayContext*) { return call(c, "goal_time"); }
int riders(void* c, GameplayContext*, int32_t* out) {
  *out = R(c)->rider_count;
  return R(c)->answer("rider_count");
}
int places_clear(void* c, GameplayContext*, uint32_t group) { return call(c, "places_clear " + std::to_string(group)); }
int group_placed(void* c, GameplayContext*, uint32_t group, int32_t* out) {
  *out = R(c)->placed[group & 1];
  return R(c)->answer("group_placed");
}
int remove_now(void* c, GameplayContext*, uint32_t group) { return call(c, "remove_now " + std::to_string(group)); }
int fill(void* c, GameplayContext*, const void*, int32_t* is_owner, StepResult* out) {
  *is_owner = R(c)->fill_owner;
  return resumable(c, "fill", out);
}
int event_riders(void* c, GameplayContext*, int32_t mode, int32_t* done) {
  std::string name = "event_riders " + std::to_string(mode);
  // Done is an int here instead of a StepResult, so the rule of resumable is repeated: a failure
  // means not done and takes nothing from the later count.
  int rc = call(c, name);
  *done = rc == 0 && !R(c)->not_done(name) ? 1 : 0;
  return rc;
}
int ready(void* c, GameplayContext*, int32_t* out) {
  *out = R(c)->riders_ready;
  return R(c)->answer("riders_ready");
}
int load_step(void* c, GameplayContext*) { return call(c, "load_step"); }
int reset(void* c, GameplayContext*, uint32_t two) { return call(c, "reset " + std::to_string(two)); }
int counters(void* c, GameplayContext*) { return call(c, "counters_start"); }
int prerace(void* c, GameplayContext*) { return call(c, "prerace_kind"); }
int started(void* c, GameplayContext*) { return call(c, "started"); }
int reset_commit(void* c, GameplayContext*, StepResult* out) { return resumable(c, "reset_commit", out); }
int fill_commit(void* c, GameplayContext*, const void*, uint32_t owned, StepResult* out) {
  // The owner flag picks the name, so a test can check which of the two commits ran and script
  // them separately.
  return resumable(c, owned ? "fill_commit owner" : "fill_commit self", out);
}
AudioServices* sound(void* c, GameplayContext*) {
  // The pointer is the address of a plain int and serves as a non-null handle; it must not be read
  // through. With sound_present false the phase sees a course without sound.
  return R(c)->sound_present ? reinterpret_cast<AudioServices*>(&R(c)->sound_word) : nullptr;
}
int first_visit(void* c, AudioServices*) { return call(c, "first_visit"); }
int request_start(void* c, AudioServices*, int32_t* retry) {
  *retry = R(c)->sound_retry;
  int rc = call(c, "request_start");
  // A request is open only when it was accepted: code 0 and no retry. A start told to retry
  // therefore needs no finish.
  if (rc == 0 && *retry == 0) R(c)->sound_requests_open++;
  return rc;
}
int request_finish(void* c, AudioServices*, StepResult* out) {
  int rc = resumable(c, "request_finish", out);
  // The count drops when the finish is done, not on busy or waiting calls. After a full teardown
  // it should be back at 0; a positive rest is a request left open, a negative one a finish too
  // many.
  if (out->done) R(c)->sound_requests_open--;
  return rc;
}
// The return value is the answer itself, not a code, so no failure can be scripted for it.
int music(void* c, AudioServices*) { return R(c)->music_401; }
int speech(void* c, AudioServices*, uint32_t*, uint32_t mode, StepResult* out) {
  return resumable(c, "speech " + std::to_string(mode), out);
}
int pause(void* c, AudioServices*, uint32_t paused, int* status) {
  return boolean(c, "pause " + std::to_string(paused), status);
}
int restart(void* c, GameplayContext*, int32_t n) { return call(c, "replay_restart " + std::to_string(n)); }
int end_request(void* c, GameplayContext*) { return call(c, "replay_end"); }
int control_close(void* c, GameplayContext*) { return call(c, "control_close"); }
int view_count(void* c, GameplayContext*, uint32_t* out) {
  *out = R(c)->views;
  return R(c)->answer("view_count");
}
int shake(void* c, GameplayContext*, uint32_t view) { return call(c, "shake_clear " + std::to_string(view)); }
int on_owner(void* c, GameplayContext*, void (*fn)(void*), void* record, int* status) {
  *status = R(c)->answer("on_owner");
  // A scripted code stands for a hand-over that did not happen: the function is not run and the
  // return is 0. Otherwise it runs at once on the calling thread, before this returns.
  if (*status != 0) return 0;
  fn(record);
  return 1;
}

}  // namespace

CoursePhaseRig::CoursePhaseRig() {
  ctx = g.ctx.get();
  // Designated initializers have to follow the order in which the table declares its members, so a
  // new neighbour goes in at its declared place.
  ops = CoursePhaseNeighbours{
      .context = this,
      .in_event = d_in_event,
      .host_words = host_words,
      .host_borrow_add = borrow_add,
      .course_filter_load = course_filter,
      .filter_begin = filter_begin,
      .filter_load = filter_load,
      .player_step = player_step,
      .special_operation = special,
      .operation_finish = op_finish,
      .player_command_start = command_start,
      .player_status = d_player_status,
      .queue_end_commands = queue_end,
      .slot_run_self = slot_run,
      .course_words = course_words,
      .course_table_entry = table_entry,
      .course_entry_store = entry_store,
      .course_script_step = script_step,
      .course_script_begin = script_begin,
      .course_script_run = script_run,
      .course_script_end = script_end,
      .course_script_single_player_step = single_step,
      .sections_refresh_request = refresh,
      .has_section = has_section,
      .get_state = get_state,
      .set_context = set_context,
      .set_event_count = event_count,
      .apply_event_setup = apply_setup,
      .store_players = store_players,
      .store_player_values = store_values,
      .career_selected = career,
      .score_targets_refresh = score_targets,
      .event_begin = event_begin,
      .event_end = event_end,
      .event_kind = d_event_kind,
      .ridden_last = d_ridden,
      .player_values = player_values,
      .goal_time_add = goal_time,
      .rider_count = riders,
      .group_places_clear = places_clear,
      .group_placed = group_placed,
      .group_remove_now = remove_now,
      .opponents_fill = fill,
      .event_riders_fill = event_riders,
      .riders_ready = ready,
      .rider_load_step = load_step,
      .session_reset = reset,
      .session_counters_start = counters,
      .session_prerace_kind_set = prerace,
      .session_started_mark = started,
      .reset_commit = reset_commit,
      .fill_commit = fill_commit,
      .sound_system = sound,
      .first_visit_set = first_visit,
      .sound_request_start = request_start,
      .sound_request_finish = request_finish,
      .music_401_active = music,
      .speech_release = speech,
      .music_set_paused = pause,
      .replay_restart = restart,
      .replay_end_request = end_request,
      .replay_control_close = control_close,
      .view_count = view_count,
      .view_shake_clear = shake,
      .run_on_owner = on_owner,
  };
  // The host starts ready and with no active player; -1 stays until a command starts and stores
  // its slot.
  host.ready = 1;
  host.has_script_table = 1;
  host.active_player = -1;
  course_phase_init(&record);
  // Record, table and context refer to members of this rig by address, which is why it can't be
  // copied.
  record.neighbours = &ops;
  ctx->phase_record = &record;
  ctx->course_record = &g.world_word;
  ctx->session_link = &ctx->session;
  g.links->services.draw_context = reinterpret_cast<DrawContext*>(&draw_word);
}

bool CoursePhaseRig::not_done(const std::string& name) {
  // Asking is what counts down, so a call should ask once. A name without an entry, or whose count
  // has reached 0, is done straight away.
  auto l = later.find(name);
  if (l == later.end() || l->second <= 0) return false;
  l->second--;
  return true;
}

std::vector<std::string> CoursePhaseRig::calls(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& s : log) {
    // Matching is by prefix, so "reset" collects "reset 1" and also "reset_commit"; a trailing
    // space narrows it. An empty prefix returns the whole log.
    if (s.compare(0, prefix.size(), prefix) == 0) out.push_back(s);
  }
  return out;
}

size_t CoursePhaseRig::count(const std::string& name) const {
  size_t n = 0;
  // Here the whole name has to match, numbers included: "slot_run" does not count "slot_run 2".
  for (const std::string& s : log) n += s == name ? 1 : 0;
  return n;
}

int CoursePhaseRig::enter() {
  // The host is borrowed before the entry runs; if that fails, its code is returned and the entry
  // is not tried.
  int rc = course_phase_borrow_host(ctx, &record);
  if (rc != 0) return rc;
  return course_phase_enter(ctx, &record);
}

int CoursePhaseRig::step_until_done(int limit, int* rc) {
  *rc = 0;
  // Passes count from 1 and include the one that failed or finished. Running out returns limit
  // with code 0, just as finishing on the last pass does, so check phase_state to tell them apart.
  for (int pass = 1; pass <= limit; pass++) {
    *rc = course_phase_step(ctx, &record);
    if (*rc != 0) return pass;
    if (record.phase_state == COURSE_PHASE_FINISHED) return pass;
  }
  return limit;
}

int CoursePhaseRig::close_until_done(int limit, CoursePhaseCloseResult* out) {
  int rc = 0;
  for (int i = 0; i < limit; i++) {
    rc = course_phase_close(ctx, &record, out);
    if (rc == 0 && out->done) return 0;
    // Busy and try-again codes are retried, as is code 0 without done; other codes end the loop at
    // once. After limit calls the last code is returned, which can be 0 with done still unset, so
    // callers should look at out as well.
    if (rc != ZARN_EBUSY && rc != ZARN_EAGAIN) return rc;
  }
  return rc;
}
