/*
 * Answers the challenge code's game calls from fields a test sets, and writes the calls that act
 * on the game to one log, so a test can check their order across kinds. Each callback gets the
 * doubles back through the context pointer, which the constructor stores as the first entry of the
 * table. Queries fill their out parameters and leave no log line. The constructor also sets up a
 * consistent default game, which a test changes before or between calls.
 */
#include "tests/support/script_challenge_doubles.h"

namespace {

ScriptChallengeDoubles* self_of(void* c) { return static_cast<ScriptChallengeDoubles*>(c); }

int view(void* c, ScriptInstance*, ScriptGameView* out) {
  *out = self_of(c)->view;
  return 0;
}
// The bound is tested first, so a section number of 16 or more answers "absent" without reading
// past the array.
int has_section(void* c, ScriptInstance*, uint32_t s, int32_t* have) {
  *have = s < 16 && self_of(c)->sections[s];
  return 0;
}
int tables(void* c, ScriptInstance*, ScriptChallengeTables* out) {
  ScriptChallengeDoubles* s = self_of(c);
  *out = ScriptChallengeTables{s->ids, s->linked, s->tiers, s->reward_classes};
  return 0;
}
int profile(void* c, ScriptInstance*, ScriptProfileState** out) {
  *out = &self_of(c)->profile;
  return 0;
}
int reward(void* c, ScriptInstance*, uint32_t player, int32_t cls, int32_t award) {
  self_of(c)->log.push_back("reward " + std::to_string(player) + " " + std::to_string(cls) + " " +
                            std::to_string(award));
  return 0;
}
int cue(void* c, ScriptInstance*, int32_t id) {
  self_of(c)->log.push_back("cue " + std::to_string(id));
  return self_of(c)->cue_status;
}
// Takes one scripted answer per call from the front: with {5, 0} the calls return 5, 0, and then 0
// for good. The call is logged even when no answer is left.
int wait(void* c, ScriptInstance*) {
  ScriptChallengeDoubles* s = self_of(c);
  s->log.push_back("wait");
  if (s->wait_answers.empty()) return 0;
  const int rc = s->wait_answers.front();
  s->wait_answers.erase(s->wait_answers.begin());
  return rc;
}
int flags(void* c, ScriptInstance*, int32_t* hold, int32_t* release, int32_t* ours) {
  *hold = self_of(c)->hold;
  *release = self_of(c)->release;
  *ours = self_of(c)->holds_ours;
  return 0;
}
int sound_stop(void* c, ScriptInstance*) {
  self_of(c)->log.push_back("sound-stop");
  return 0;
}
int object_stop(void* c, ScriptInstance*) {
  self_of(c)->log.push_back("object-stop");
  return 0;
}
int end_begin(void* c, ScriptInstance*, int32_t* active) {
  *active = self_of(c)->end_active;
  return 0;
}
int end_step(void* c, ScriptInstance*, uint32_t step) {
  self_of(c)->log.push_back("end " + std::to_string(step));
  return 0;
}
// Clears end_active as well as logging, so a later end_begin reports no active sequence unless the
// test sets it again.
int end_release(void* c, ScriptInstance*) {
  self_of(c)->log.push_back("end-release");
  self_of(c)->end_active = 0;
  return 0;
}
int restart(void* c, ScriptInstance*, uint32_t riders) {
  self_of(c)->log.push_back("restart " + std::to_string(riders));
  return 0;
}
int end_request(void* c, ScriptInstance*) {
  self_of(c)->log.push_back("end-request");
  return 0;
}
int ready(void* c, ScriptInstance*) {
  self_of(c)->log.push_back("ready");
  return 0;
}

}  // namespace

ScriptChallengeDoubles::ScriptChallengeDoubles() : slots(SCRIPT_PROFILE_SLOTS * SCRIPT_PROFILE_SLOT_WORDS, 0) {
  // The entries are positional and must follow the field order of ScriptChallengeGameOps. The ::
  // is needed where a member such as view or flags hides the callback of the same name.
  ops = ScriptChallengeGameOps{this,       ::view,       ::has_section, ::tables,      ::profile,   ::reward,
                               ::cue,      ::wait,       ::flags,       ::sound_stop,  ::object_stop, ::end_begin,
                               ::end_step, ::end_release, ::restart,    ::end_request, ::ready};
  view = ScriptGameView{1, &gameplay, &session, &services, &game_data, &sound, &replay_manager,
                        SCRIPT_GAME_MODE_CHALLENGES, 1, 0};
  for (bool& s : sections) s = true;
  // Ids differ from indices on purpose of lookup: index 3 has id 1003, so a mix-up of the two
  // shows.
  for (uint32_t i = 0; i < SCRIPT_CHALLENGE_IDS; ++i) {
    ids[i] = 1000 + i;
    linked[i] = -1;
  }
  profile.current_player = 2;
  // Player 2 uses slot 7, and flags() below has that 7 written in, so the two must change
  // together.
  profile.player_slots[2] = 7;
  profile.rider_word = 4;
  // Points into the vector's storage; resizing slots later would leave this pointer dangling.
  profile.slots = slots.data();
  reward_classes[4] = 2;
}

ScriptChallengeDoubles::~ScriptChallengeDoubles() {
  if (before) script_challenge_game_install(before);
}

void ScriptChallengeDoubles::install() { before = script_challenge_game_install(&ops); }

uint32_t& ScriptChallengeDoubles::flags(uint32_t c) {
  return slots[7 * SCRIPT_PROFILE_SLOT_WORDS + SCRIPT_PROFILE_FLAGS_WORD + c];
}
