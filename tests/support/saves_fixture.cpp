/*
 * Answers the saves' neighbour calls from a script and builds a game-data service over synthetic
 * files. The callbacks share one file-wide script, so a test sets the answers before the code runs
 * and reads the counters after; opening a NeighbourScope clears both. LoadedGameData::start builds
 * media, actor, file service and game data in that order, and the destructor takes the services
 * down in reverse.
 */
#include "tests/support/saves_fixture.h"

namespace {

NeighbourScript g_script;

void backup(GameOptions* options) {
  g_script.backups++;
  // The copy leaves a trace in the options themselves, so a test can check which value was backed
  // up as well as the call count.
  options->words[3] = options->words[0];
}
int language(SaveServices*, const GameOptions* options, int* error) {
  g_script.language_calls++;
  // Keeps bits 22 to 24, so 0x00C00000 is seen as 3. The script's initial 0xFFFFFFFF can't be
  // mistaken for a seen value, which is at most 7.
  g_script.language_seen = (options->words[0] >> 22) & 7;
  // A non-zero script value is both the switch and the error handed out; on success *error is left
  // untouched.
  if (g_script.language_error) {
    *error = g_script.language_error;
    return 0;
  }
  return 1;
}
int display(SaveServices*, const GameOptions*, int* error) {
  g_script.display_calls++;
  if (g_script.display_error) {
    *error = g_script.display_error;
    return 0;
  }
  return 1;
}
int validate(const uint8_t*, uint64_t) {
  g_script.validate_calls++;
  return g_script.validate_result;
}

XisoInputFile game_file(const char* path, const std::vector<uint8_t>& bytes) {
  XisoInputFile f;
  f.path = path;
  f.data = bytes;
  return f;
}

}  // namespace

NeighbourScript& neighbour_script() { return g_script; }

SaveNeighbours neighbour_table() {
  SaveNeighbours t = *save_neighbours_install(nullptr);  // the stand-ins
  save_neighbours_install(&t);
  t.game_settings_backup = backup;
  t.game_options_apply_language = language;
  t.game_options_apply_display = display;
  t.replay_file_validate = validate;
  // Takes the local table out of force before it goes out of scope. A table installed earlier
  // doesn't come back, so build this one before opening a scope.
  save_neighbours_install(nullptr);
  return t;
}

// Stops at the first failure and leaves the cleanup to the destructor, which tests each pointer.
// With load false the service exists but profile stays null.
bool LoadedGameData::start(bool load, XisoFilesystem* shared) {
  RewardFileBuilder b;
  // The string goes in first because the table row refers to it by the returned value.
  uint32_t gold = b.str("Gold");
  b.table(0, {{gold, 0, 0}});
  std::vector<XisoInputFile> inputs = {
      game_file("data/char/boltxbx.dat", bolt_on_file_build(bolt_on_standard_spec())),
      game_file("data/be/charDB.dbl", character_database_build(character_standard_names())),
      game_file("data/be/rwrdxbx.dat", b.finish())};
  inputs.insert(inputs.end(), extra.begin(), extra.end());
  if (!shared && !media.open(inputs)) return false;
  int error = 0;
  if (!native_actor_create(&actor, &error)) return false;
  host_context_init(&context, actor);
  FileStatus status;
  if (!file_service_create(&files, shared ? shared : media.filesystem, &context, &status)) return false;
  if (!game_data_create(&service, files, &priority, &module, &options, &session, &high_scores, &locations,
                        &error)) {
    return false;
  }
  if (!load) return true;
  if (!game_data_ensure_loaded(service, &error)) return false;
  profile = service->profile;
  return profile != nullptr;
}

LoadedGameData::~LoadedGameData() {
  int error = 0;
  if (service) {
    // Clears the marks a test may have left in the middle of a job, so that the destroy call
    // below, which is expected to succeed, starts from an idle service.
    module.gameplay_current = false;
    service->busy = 0;
    service->image_reserved = 0;
    service->export_owner = nullptr;
    free(service->detached_image);
    // Cleared so that the destroy call doesn't meet a pointer to freed memory.
    service->detached_image = nullptr;
    EXPECT_TRUE(game_data_destroy(&service, &error)) << error;
  }
  FileStatus status;
  if (files) {
    EXPECT_TRUE(file_service_destroy(&files, &status)) << status.kind;
  }
  if (actor) {
    EXPECT_TRUE(native_actor_destroy(&actor, &error)) << error;
  }
}

void career_block_scribble(CareerBlock* b, uint32_t seed) {
  // A zero state would give zeros for ever; the added 1 makes seed 0 start from 1, whose first
  // output is 270369.
  uint32_t x = seed * 2654435761u + 1;
  auto next = [&x]() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  b->started = (uint8_t)next();
  for (uint16_t& p : b->progress) p = (uint16_t)next();
  // Braced lists are evaluated left to right, so a seed gives the same row each time. Adding or
  // moving a draw changes the values of the fields after it.
  for (GoalRow& g : b->goal_rows) g = {(uint8_t)next(), {next(), next()}};
  for (uint32_t& e : b->event_rows) e = next();
  b->career_flags = next();
  b->career_value = (int32_t)next();
  b->money = (int32_t)next();
  b->points_earned = (int32_t)next();
  b->mark_word = next();
  for (EventResult& r : b->event_results) r = {(uint8_t)next(), (int8_t)next(), (uint16_t)next(), (int32_t)next()};
  for (int32_t& v : b->first_results) v = (int32_t)next();
  for (int32_t& v : b->further_counters) v = (int32_t)next();
  for (CareerRelation& r : b->relations) r = {{(uint8_t)next(), (uint8_t)next(), (uint8_t)next()}};
  for (uint8_t& a : b->attributes) a = (uint8_t)next();
  for (AttributeSlot& s : b->attribute_slots) s = {(uint8_t)next(), (uint8_t)next(), (uint16_t)next(), (uint16_t)next()};
  for (uint32_t& v : b->progress_values) v = next();
  for (AwardNotice& n : b->award_notices) n = {next(), next()};
  b->progress_a = next();
  b->progress_b = next();
  b->progress_c = next();
  for (uint32_t& v : b->progress_more) v = next();
  b->award_notice_count = (uint8_t)next();
  b->unlock_bits = next();
  b->kept_word = next();
  uint8_t* u = (uint8_t*)&b->unlocks;
  // Fills the bytes ahead of masks as raw memory; masks and word are then set by value.
  for (size_t i = 0; i < offsetof(CareerUnlockSets, masks); ++i) u[i] = (uint8_t)next();
  b->unlocks.masks[0] = ((uint64_t)next() << 32) | next();
  b->unlocks.masks[1] = ((uint64_t)next() << 32) | next();
  b->unlocks.word = next();
}

// Copies the whole object, padding included, so two copies compare equal only if no byte changed.
std::vector<uint8_t> profile_bytes(const ProfileState* profile) {
  const uint8_t* p = (const uint8_t*)profile;
  return std::vector<uint8_t>(p, p + sizeof *profile);
}

std::vector<uint8_t> session_bytes(const SessionState* session) {
  const uint8_t* p = (const uint8_t*)session;
  return std::vector<uint8_t>(p, p + sizeof *session);
}
