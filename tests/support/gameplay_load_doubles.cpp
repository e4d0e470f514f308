/*
 * Puts scripted answers behind the gameplay loader's operation table and drives a loader over
 * them. Constructing the doubles fills and installs the table, and destroying them puts the
 * previous one back. A loader step reaches d_call or d_check, which first asks answer() for a
 * scripted code, and a call that succeeds then changes the words and the held counts the way an
 * open or a close would. Later steps read those words back through d_word, so the load and the
 * retire see each other's effects. The rig wires this to a course load and repeats the begin,
 * load, activation and retire steps up to a limit.
 */
#include "tests/support/gameplay_load_doubles.h"

#include <string.h>

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "tests/support/step_loop.h"

namespace {

GameplayLoadDoubles* self(void* c) { return static_cast<GameplayLoadDoubles*>(c); }

int d_check(void* c, GameplayLoader*, GameplayCheck which) {
  return self(c)->answer(GameplayLoadDoubles::check_name(which));
}

// A scripted code comes first, then a scripted not-done, and only after both does the call take
// effect. An early return leaves out untouched.
int d_call(void* c, GameplayLoader* l, GameplayCall which, uint32_t, StepResult* out) {
  GameplayLoadDoubles* d = self(c);
  std::string name = GameplayLoadDoubles::call_name(which);
  int rc = d->answer(name);
  // A quiesce that reports a plain code has still quiesced.
  if (rc != 0 && rc != ZARN_EBUSY && which == GC_EFFECT_BUCKETS_QUIESCE && d->words[GW_BUCKETS] != 0) {
    d->held["buckets"]--;
    d->words[GW_BUCKETS] = 0;
  }
  if (rc != 0) return rc;
  // Not done answers 0 without setting out->done, so the caller has to come again. With
  // not_done["call 12"] = 2 the third call is the first to take effect.
  auto& nd = d->not_done[name];
  if (nd > 0) {
    --nd;
    return 0;
  }
  if (which == GC_ARCHIVE_UNMOUNT) {
    // The archive goes back through the course's own file service.
    const GameplayLoadOps* landed = gameplay_load_ops_landed();
    return landed->archive_unmount(landed->context, l, which, 0, out);
  }
  out->done = 1;
  switch (which) {
    case GC_EFFECT_BUCKETS_OPEN:
      d->held["buckets"]++;
      d->words[GW_BUCKETS] = 1;
      break;
    // Attaching changes the word from 1 to 2 but opens nothing more, so the held count stays.
    // Quiesce tests for non-zero and so gives back either state.
    case GC_EFFECT_BUCKETS_ATTACH: d->words[GW_BUCKETS] = 2; break;
    case GC_MENU_SKIN_OPEN:
      d->held["menu_skin"]++;
      d->words[GW_MENU_SKIN] = 1;
      break;
    case GC_PRESENTATION_OPEN:
      d->held["presentation"]++;
      d->words[GW_PRESENTATION] = 1;
      l->load.link.context->presentation_record = &l->presentation.record;
      break;
    case GC_PRESENTATION_LOAD_STEP: l->presentation.initial_phase = GAMEPLAY_INITIAL_PHASE_READY; break;
    case GC_EFFECT_BUCKETS_QUIESCE:
      // The word guards the count, so a repeated quiesce takes nothing off twice. Two opens before
      // one quiesce would leave held at 1.
      if (d->words[GW_BUCKETS] != 0) d->held["buckets"]--;
      d->words[GW_BUCKETS] = 0;
      break;
    case GC_MENU_SKIN_DESTROY:
      if (d->words[GW_MENU_SKIN] != 0) d->held["menu_skin"]--;
      d->words[GW_MENU_SKIN] = 0;
      break;
    case GC_PRESENTATION_RETIRE_STEP:
      // Every retire step answers done, but the record goes back in retire state 21 alone,
      // together with the context's pointer to it.
      if (l->retire_state == 21 && d->words[GW_PRESENTATION] != 0) {
        d->held["presentation"]--;
        d->words[GW_PRESENTATION] = 0;
        l->load.link.context->presentation_record = nullptr;
      }
      break;
    default: break;
  }
  return 0;
}

uintptr_t d_word(void* c, GameplayLoader*, GameplayWord which) {
  GameplayLoadDoubles* d = self(c);
  // The worker word is answered as the address of its cell, so it is non-zero whatever the cell
  // holds.
  if (which == GW_WORKER) return (uintptr_t)&d->words[GW_WORKER];
  return which < GW_COUNT ? d->words[which] : 0;
}

int d_sources(void* c, GameplayLoader*, GameplayStepSources* out) {
  GameplayLoadDoubles* d = self(c);
  int rc = d->answer("step_sources");
  if (rc != 0) return rc;
  // Static storage keeps the source pointers valid after the return. Thirteen of them point at
  // different bytes of one record, so a mixed-up source shows as a different address.
  static uintptr_t cells[4];
  static uint8_t record[16];
  *out = GameplayStepSources{record, record + 1, record + 2, record + 3, record + 4, record + 5, record + 6,
                             record + 7, record + 8, record + 9, record + 10, record + 11, record + 12, cells};
  return 0;
}

int d_busy(void* c, GameplayLoader*, uint32_t* fields) {
  memcpy(fields, self(c)->session_busy, sizeof(self(c)->session_busy));
  return 0;
}

// One bit per rider in a 32-bit word, so rider must be below 32.
int d_holds(void* c, GameplayLoader*, uint32_t rider) { return (self(c)->riders_held >> rider) & 1u; }

int d_rider_retire(void* c, GameplayLoader*, uint32_t rider, StepResult* out) {
  GameplayLoadDoubles* d = self(c);
  // Each attempt logs twice, first with the rider's number and then as plain "rider" from
  // answer(), the name that failures are scripted under. A scripted code leaves the rider's bit
  // set.
  d->log.push_back("rider " + std::to_string(rider));
  int rc = d->answer("rider");
  if (rc != 0) return rc;
  d->riders_held &= ~(1u << rider);
  if (d->context != nullptr && d->context->course_slots.rider_borrows != 0) d->context->course_slots.rider_borrows--;
  out->done = 1;
  return 0;
}

}  // namespace

GameplayLoadDoubles::GameplayLoadDoubles() {
  ops.context = this;
  gameplay_load_ops_fill_all(&ops, d_check, d_call, d_word);
  ops.step_sources = d_sources;
  ops.session_busy = d_busy;
  ops.rider_holds_borrow = d_holds;
  ops.rider_retire = d_rider_retire;
  words[GW_SCRIPT_OPEN] = 1;
  words[GW_PRESENTATION_STATE] = PRESENT_STATE_DONE;
  words[GW_PENDING_STATE] = GAMEPLAY_PENDING_NORMAL;
  words[GW_SOUND_SYSTEM] = 1;
  // Installed after the table is filled. The previous table is kept for the destructor, so nested
  // doubles must go in reverse order of creation.
  previous_ = gameplay_load_ops_install(&ops);
  gameplay_retire_logs_reset();
}

GameplayLoadDoubles::~GameplayLoadDoubles() { gameplay_load_ops_install(previous_); }

// Logs the name, then looks in once, busy and fail, in that order. With once = 5, busy = 2 and
// fail = 7 for one name, the answers are 5, 16, 16, 7 and then 7 each time.
int GameplayLoadDoubles::answer(const std::string& name) {
  log.push_back(name);
  auto o = once.find(name);
  if (o != once.end()) {
    int code = o->second;
    once.erase(o);
    return code;
  }
  auto b = busy.find(name);
  if (b != busy.end() && b->second > 0) {
    b->second--;
    return ZARN_EBUSY;
  }
  auto f = fail.find(name);
  return f != fail.end() ? f->second : 0;
}

std::vector<std::string> GameplayLoadDoubles::calls(const std::string& prefix) const {
  std::vector<std::string> out;
  // This is a plain prefix match: "call 1" also finds "call 12".
  for (const std::string& s : log)
    if (s.rfind(prefix, 0) == 0) out.push_back(s);
  return out;
}

std::vector<std::string> GameplayLoadDoubles::still_held() const {
  std::vector<std::string> out;
  for (const auto& [name, count] : held)
    if (count != 0) out.push_back(name + "=" + std::to_string(count));
  return out;
}

GameplayLoadRig::GameplayLoadRig() : loader(new GameplayLoader()) {
  course.doubles.sections_polls = 0;
  GameplayLoaderLinks k{};
  k.context = course.context;
  // The links are filled as an array of pointers. Slot 0 is the context set above, and each other
  // slot gets its own row of words, so GAMEPLAY_LOADER_LINKS may not exceed the nine rows.
  void** w = reinterpret_cast<void**>(&k);
  for (uint32_t i = 1; i < GAMEPLAY_LOADER_LINKS; ++i) w[i] = words[i];
  links = k;
  doubles.context = course.context;
  // The product's holder is the context's.
  course.context->course_slots.world = course.doubles.holder;
}

// Returns a fresh record each time, so a test can alter one field and pass it to
// gameplay_loader_begin itself.
GameplayLoaderBegin GameplayLoadRig::begin_words() {
  GameplayLoaderBegin b{};
  b.context = course.context;
  b.world_holder = course.holder_storage;
  b.region_record = course.region;
  b.links = &links;
  b.roster = roster;
  b.module_link_a = link_a;
  b.module_link_b = &link_b;
  b.identity_a = identity_a;
  b.identity_b = identity_b;
  return b;
}

int GameplayLoadRig::begin() {
  GameplayLoaderBegin b = begin_words();
  return gameplay_loader_begin(loader.get(), &b);
}

int GameplayLoadRig::run_load(int limit) { return run_steps_until_done(gameplay_loader_step, loader.get(), limit); }

int GameplayLoadRig::run_activation(int limit) {
  int rc = 0;
  for (int i = 0; i < limit; ++i) {
    int32_t done = 0;
    rc = gameplay_activation_step(loader.get(), &done);
    // Busy and plain not-done answers are retried, while another code ends the run at once. When
    // the limit runs out the last code is returned, which may be 0 or busy.
    if (done || (rc != 0 && rc != ZARN_EBUSY)) return rc;
  }
  return rc;
}

int GameplayLoadRig::run_retire(int limit, StepResult* last) {
  StepResult r{};
  int rc = 0;
  for (int i = 0; i < limit; ++i) {
    // Codes do not stop the loop, because a retire goes on past a failure until it reports done.
    // The result record is carried from one call to the next.
    rc = gameplay_module_retire(loader.get(), &r);
    if (r.done) break;
  }
  if (last != nullptr) *last = r;
  return r.done ? rc : ZARN_ETIMEDOUT;
}
