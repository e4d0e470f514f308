// The course's gameplay sound over a created sound system whose bank loads run at once: the
// load of banks.inf's world banks, the streams, the leaf and the grunt banks, the world bank
// requests from the list's base directory, the unload that keeps slot 13, the refusals
// before anything is touched, and the stop from a race with sounds, timers, region nodes
// and a stopped frame cycle, which leaves no slot live and reports both errors.
#include "audio/game/sound_gameplay.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/bank_loader.h"
#include "audio/game/game_music.h"
#include "audio/game/level_sound.h"
#include "audio/game/rider/rider_loop_hooks.h"
#include "audio/game/region_ambience.h"
#include "audio/game/rider/rider_grunts.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_frame.h"
#include "audio/game/sound_request.h"
#include "audio/game/sound_retire.h"
#include "audio/game/sound_system.h"
#include "audio/game/world_bank.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "game/world/world_holder.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/current_module.h"
#include "tests/support/inf_writer.h"
#include "tests/support/region_sound_grid.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"
#include "tests/support/sound_trigger_table.h"

namespace {

// Loads run synchronously, so a bank asked for is in its slot when the call returns.
struct SyncLoads {
  // Starts as a copy of the unbuilt table, so an operation the constructor does not replace keeps
  // its unbuilt entry.
  SoundFrameOps ops = *sound_frame_ops_unbuilt();
  std::vector<std::string> paths;
  // Hands the request straight to the slot loader instead of queueing it, so the result is known
  // before the call returns.
  static int load(void* c, SoundBankLoader*, BankSlotTable* table, FileService* files, uint32_t slot,
                  const char* path, int32_t priority, int32_t* taken) {
    // Noted before the load is tried, so a load that fails still leaves its entry. Slot 0 and the
    // main bank give "0 data/audio/main.bnk".
    static_cast<SyncLoads*>(c)->paths.push_back(std::to_string(slot) + " " + path);
    int error = 0;
    // The slot loader answers 0 for a failure. If it also left the error at 0, the 5 keeps the
    // failure from reading as success.
    if (!sound_bank_slot_load_file(table, slot, path, files, priority, taken, &error)) return error ? error : 5;
    return 0;
  }
  SyncLoads() {
    // The table points back at this object, so the object has to stay in place for as long as the
    // table is installed.
    ops.context = this;
    ops.bank_load = load;
    // The drain answers done on its first call, so a caller that waits for it goes on at once.
    ops.gameplay_sounds_drain = [](void*, SoundSystem*, StepResult* out) {
      *out = StepResult{1, 0, 0, 1};
      return 0;
    };
  }
};

// The engine's bank loader behind the host's record.
struct CourseLoader {
  BankLoader loader = {};
  // Ignores the host record it is given and answers the embedded loader, which the fixture
  // initialises before installing this table and closes itself.
  SoundCourseOps ops = {this, [](void* c, SoundBankLoader*, BankLoader** out) {
                          *out = &static_cast<CourseLoader*>(c)->loader;
                          return 0;
                        }};
};

// Two directories are in play. MAIN is looked up under the first argument, giving
// data/audio/main.bnk, while BOARD and LAND go under BASEPATH, giving data/audio/world/board.bnk.
std::string banks_inf() {
  return inf_write(banks_inf_sections(
      "audio/", {}, {{"MAIN", "main.bnk"}, {"BASEPATH", "audio/world/"}, {"BOARD", "board.bnk"}, {"LAND", "land.bnk"}}));
}

// Without the list the bank files are still served, so a load that then fails does so because of
// the list alone. The board bank's 72 instruments are indexes 0 to 71, the last being class 8: 8 x
// 8 + 7.
std::vector<XisoInputFile> course_files(bool with_list = true) {
  std::vector<XisoInputFile> files = sound_system_files();
  const std::vector<uint8_t> bank = sound_instrument_bank({{SoundLayerSpec{}}});
  std::vector<std::vector<SoundLayerSpec>> six(6, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  if (with_list) files.push_back(inf_file(BANK_LIST_PATH, banks_inf()));
  // The board bank plays every surface class's loops (class x 8 + 0..7).
  files.push_back({"data/audio/world/board.bnk",
                   sound_instrument_bank(std::vector<std::vector<SoundLayerSpec>>(72, {SoundLayerSpec{}}))});
  for (const char* p : {"data/audio/main.bnk", "data/audio/world/land.bnk",
                        "data/audio/town.bnk", "data/audio/city.bnk"})
    files.push_back(XisoInputFile{p, bank});
  // The 3 has to match the character that SetUp gives player 0, since the rider's own grunt bank
  // is chosen by character.
  files.push_back({rider_grunt_bank_path(3), sound_instrument_bank(six)});
  files.push_back({RIDER_GRUNT_SHARED_PATH, sound_instrument_bank(six)});
  return files;
}

// Builds one consistent course: the current module, the gameplay context, the session and a single
// human rider all refer to each other. The rig is declared first and so destroyed last, which is
// why TearDown has to clear the pointers it was lent.
struct CourseSound : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  SyncLoads loads;
  CourseLoader loader;
  const SoundFrameOps* kept_frame = nullptr;
  const SoundCourseOps* kept_course = nullptr;
  CurrentModule module;
  GameModule* current = nullptr;
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  std::unique_ptr<ProfileState> profile{new ProfileState()};
  std::unique_ptr<SessionState> players{new SessionState()};
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  uint8_t section = 1;
  // Read by SetUp when it builds the disc files, so a derived fixture has to change it in its
  // constructor.
  bool with_list = true;

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(course_files(with_list)));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(sound_bank_loader_init(&loader.loader), 0);
    // Both tables go in after the system is created, so loads.paths starts with the first bank a
    // test asks for. The tables they replace are kept for TearDown.
    kept_frame = sound_frame_ops_install(&loads.ops);
    kept_course = sound_course_ops_install(&loader.ops);
    current = module.enter(&rig.device.context);
    ASSERT_NE(current, nullptr);
    // The load checks these links. With the module's gameplay null it answers ZARN_ENODATA, and
    // with the gameplay's module null ZARN_EINVAL.
    current->gameplay_context = gameplay.get();
    gameplay->module = current;
    gameplay->session_state = players.get();
    RaceSession& race = gameplay->session;
    race.rider_count = 1;
    race.riders[0] = race.humans[0] = rider.get();
    rider->select.selection = 0;
    profile->player_order[0] = 0;
    players->players[0].character = 3;
    // The profile is reachable through the data record and through its context, so both are set
    // here and both are cleared in TearDown.
    rig.data->profile = profile.get();
    rig.data_context.profile = profile.get();
    rig.data->sections[0] = &section;
    rig.data->sections[13] = &section;
  }
  // Also has to work after a test that stopped half way: the world is unloaded first, then
  // leftover sounds are stopped, and only then is the bank loader closed and the earlier tables
  // put back.
  void TearDown() override {
    if (s) {
      StepResult r = {};
      // Entered only while something is loaded, because an unload of an idle system answers
      // ZARN_EINVAL. The count keeps a stuck unload from hanging the run.
      for (int i = 0; i < 1000 && (s->world_load.phase != 0 || s->world_banks.state != 0) && !r.done; ++i)
        sound_world_unload(s, &r);
      for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
        SoundStopStatus st = {};
        // A stop may need several calls before the slot is free, so each slot gets up to 100.
        for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
          sound_slot_stop(&s->host, &s->host.slots[i], &st);
      }
      // Expected to answer 0 for a test that made no nodes as well as for one whose nodes are
      // already gone.
      EXPECT_EQ(region_nodes_destroy(s), 0);
    }
    StepResult r = {};
    // The loader closes in steps and is destroyed only after this loop has driven the close.
    for (int i = 0; i < 100000 && !r.done; ++i) sound_bank_loader_close(&loader.loader, &r);
    EXPECT_EQ(sound_bank_loader_destroy(&loader.loader), 0);
    sound_course_ops_install(kept_course);
    sound_frame_ops_install(kept_frame);
    // The section byte and the profile are destroyed before the rig, which would otherwise keep
    // pointers to freed memory.
    rig.data->sections[0] = rig.data->sections[13] = nullptr;
    rig.data->profile = nullptr;
    rig.data_context.profile = nullptr;
    // The rider is declared after the gameplay context and so is destroyed before it. The session
    // must not keep the pointers.
    gameplay->session.riders[0] = gameplay->session.humans[0] = nullptr;
    module.restore();
  }
  BankSlot& slot(uint32_t i) { return s->host.banks.slots[i]; }
  // Only ZARN_EBUSY is worth another call; 0 or a real error ends the loop. If the load is still
  // waiting after 100 calls the answer is ZARN_EBUSY, which a caller has to tell apart from a
  // failure.
  int load_until_done() {
    int rc = ZARN_EBUSY;
    for (int i = 0; i < 100 && rc == ZARN_EBUSY; ++i) rc = sound_gameplay_load(s, gameplay.get());
    return rc;
  }
  // Returns the last result even when the limit is reached, so callers check done before they
  // trust the errors.
  StepResult unload_until_done() {
    StepResult r = {};
    for (int i = 0; i < 1000 && !r.done; ++i) sound_world_unload(s, &r);
    return r;
  }
};

}  // namespace

TEST_F(CourseSound, TheLoadRunsOnceTheBasePathServesTheRequestsAndTheUnloadKeepsSlot13) {
  // Taken before the load, so the comparison after the unload shows that slot 13 kept the same
  // blob and was not filled again.
  const int32_t loading_blob = slot(SOUND_LOADING_BANK_SLOT).blob_index;
  ASSERT_EQ(load_until_done(), 0);
  // Exactly three loads go through the installed operation. The two grunt banks checked below are
  // loaded as well, but by a route that does not call it.
  EXPECT_EQ(loads.paths, (std::vector<std::string>{"0 data/audio/main.bnk", "1 data/audio/world/board.bnk",
                                                     "10 data/audio/world/land.bnk"}));
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(s->mix.levels[i], kSoundGameplayLevels[i]) << i;
  EXPECT_EQ(s->world_banks.state, SOUND_WORLD_BANKS_LOADED);
  // The base for world bank requests is the list's own "audio/", not BASEPATH's "audio/world/", so
  // "town" becomes data/audio/town.bnk.
  EXPECT_STREQ(s->world_banks.base_path, "audio/") << "the section's entry -3";
  EXPECT_EQ(slot(SOUND_WORLD_BANK_SLOT).reserved_flag, 1);
  EXPECT_EQ(slot(SOUND_EXTRA_STREAM_SLOT).reserved_flag, 1);
  EXPECT_EQ(slot(RIDER_GRUNT_BANK_OWN).state, 1);
  EXPECT_EQ(slot(RIDER_GRUNT_BANK_SHARED).state, 1);
  EXPECT_EQ(s->world_load.phase, SOUND_WORLD_LOADED);
  EXPECT_EQ(s->world_load.list_loaded, 0) << "the list is freed";
  // A finished load answers ZARN_EBUSY, the same code as a wait, so load_until_done would use up
  // its 100 calls here.
  EXPECT_EQ(sound_gameplay_load(s, gameplay.get()), ZARN_EBUSY) << "a second load";

  // The world banks: the one in place answers loaded; another unloads it first.
  int32_t state = 0;
  // The call that starts a load answers state -1 although the bank is already in its slot. The
  // next call for the same name finds it there and answers 1.
  EXPECT_EQ(sound_world_bank_request(s, "town", &state), 0);
  EXPECT_EQ(state, -1);
  EXPECT_EQ(loads.paths.back(), "3 data/audio/town.bnk");
  EXPECT_EQ(sound_world_bank_request(s, "town", &state), 0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(sound_world_bank_request(s, "city", &state), 0);
  EXPECT_EQ(state, -1);
  EXPECT_EQ(sound_world_bank_request(s, "city", &state), 0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(sound_world_bank_request(s, std::string(32, 'c').c_str(), &state), ZARN_EINVAL);

  const StepResult r = unload_until_done();
  ASSERT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.error2, 0);
  // Checks the reserved flag as well as the state, because the two stream slots were marked by
  // that flag.
  for (uint32_t i = 0; i < SOUND_WORLD_BANK_SLOTS; ++i) {
    if (i == SOUND_LOADING_BANK_SLOT) continue;
    EXPECT_EQ(slot(i).state, 0) << i;
    EXPECT_EQ(slot(i).reserved_flag, 0) << i;
  }
  EXPECT_EQ(slot(SOUND_LOADING_BANK_SLOT).state, 1);
  EXPECT_EQ(slot(SOUND_LOADING_BANK_SLOT).blob_index, loading_blob);
  EXPECT_EQ(s->world_banks.state, 0u);
  EXPECT_EQ(s->world_load.phase, 0u);
  StepResult again = {};
  EXPECT_EQ(sound_world_unload(s, &again), ZARN_EINVAL) << "nothing loaded, no error";
  // A course after the unload loads again.
  loads.paths.clear();
  // The recorded paths were emptied just before, so the 3 counts this second load alone, without
  // the first load or the world bank requests.
  ASSERT_EQ(load_until_done(), 0);
  EXPECT_EQ(loads.paths.size(), 3u);
}

TEST_F(CourseSound, LinksThatDoNotAgreeAreRefusedBeforeAnythingIsTouched) {
  // One broken link per case. The lambdas capture nothing so that they convert to plain function
  // pointers, and therefore get the fixture as an argument.
  struct Case {
    const char* what;
    int code;
    void (*spoil)(CourseSound* t);
    void (*mend)(CourseSound* t);
  };
  const Case cases[] = {
      {"the module's gameplay is another", ZARN_ENODATA, [](CourseSound* t) { t->current->gameplay_context = nullptr; },
       [](CourseSound* t) { t->current->gameplay_context = t->gameplay.get(); }},
      {"no rider in the session", ZARN_ENODATA, [](CourseSound* t) { t->gameplay->session.rider_count = 0; },
       [](CourseSound* t) { t->gameplay->session.rider_count = 1; }},
      {"no gameplay module", ZARN_EINVAL, [](CourseSound* t) { t->gameplay->module = nullptr; },
       [](CourseSound* t) { t->gameplay->module = t->current; }},
      {"retired", ZARN_EBUSY, [](CourseSound* t) { t->s->retired = 1; }, [](CourseSound* t) { t->s->retired = 0; }},
      {"an unload runs", ZARN_EBUSY, [](CourseSound* t) { t->s->world_load.unload_phase = 4; },
       [](CourseSound* t) { t->s->world_load.unload_phase = 0; }},
      {"a world bank error", ZARN_EILSEQ, [](CourseSound* t) { t->s->world_banks.error = ZARN_EILSEQ; },
       [](CourseSound* t) { t->s->world_banks.error = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A load writes the mix levels, so an unchanged level, an empty path list and a zero bank
    // state together show that the refusal came first.
    const float level = s->mix.levels[3];
    c.spoil(this);
    EXPECT_EQ(sound_gameplay_load(s, gameplay.get()), c.code);
    EXPECT_TRUE(loads.paths.empty());
    EXPECT_EQ(s->mix.levels[3], level);
    EXPECT_EQ(s->world_banks.state, 0u);
    c.mend(this);
    // Some refusals latch their error and some do not. A latched one has to be taken out by an
    // unload, or the next case would be answered with the old code.
    if (s->world_load.error != 0) {
      const StepResult r = unload_until_done();
      EXPECT_EQ(r.error, c.code) << "the unload reports the latched error";
    }
  }
  EXPECT_EQ(sound_gameplay_load(nullptr, gameplay.get()), ZARN_EINVAL);
  EXPECT_EQ(sound_gameplay_load(s, nullptr), ZARN_EINVAL);
}

namespace {

// The constructor runs before SetUp, which is when the flag is read.
struct CourseSoundWithoutList : CourseSound {
  CourseSoundWithoutList() { with_list = false; }
};

}  // namespace

TEST_F(CourseSoundWithoutList, AMissingBankListLatchesUntilTheUnloadReportsIt) {
  const int rc = load_until_done();
  ASSERT_NE(rc, 0);
  // ZARN_EBUSY would mean that the helper ran out of calls, not that the missing list was
  // reported.
  ASSERT_NE(rc, ZARN_EBUSY);
  EXPECT_EQ(sound_gameplay_load(s, gameplay.get()), rc) << "latched";
  EXPECT_EQ(s->world_banks.state, 0u);
  // The unload is needed even though no bank was loaded: it hands the latched error over and
  // clears it, which makes a new load possible.
  const StepResult r = unload_until_done();
  ASSERT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, rc);
  EXPECT_EQ(s->world_load.error, 0);
}

namespace {

// A course running with sounds in the slots, a timer, region nodes and an open frame cycle
// stopped in phase 8.
struct GameplayStop : CourseSound {
  std::unique_ptr<WorldHolder> holder{new WorldHolder()};
  RegionSoundGrid grid{3};
  // Static because the timer callback is a plain function. It is not reset between tests, so the
  // check for 0 relies on no earlier test having let this timer run.
  static int timer_runs;
  static void timer(SoundTimerResult*, void*, SoundTimerEntry*) { ++timer_runs; }
  uint32_t live_slots() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) n += s->host.slots[i].kind != SOUND_SLOT_FREE;
    return n;
  }
  // Opens the rider's voice reference and leaves it open, so the caller has to close it. A failed
  // assertion returns only from this helper, which is why the caller counts the live slots
  // afterwards.
  void play(uint32_t count) {
    ASSERT_EQ(rider_voice_ref_open(rider_voice_ref(rider.get()), rider.get()), 0);
    for (uint32_t k = 0; k < count; ++k) {
      int32_t handle = -1;
      // A fresh request for each sound, so no start depends on what the one before left in the
      // record.
      SoundRequest q = {};
      ASSERT_EQ(sound_request_play(s, rider.get(), SOUND_LOADING_BANK_SLOT, 0, 100, &s->mix.bus[6].final_gain,
                                   nullptr, &q, &handle),
                0);
    }
  }
};
int GameplayStop::timer_runs = 0;

}  // namespace

TEST_F(GameplayStop, EverySoundEndsTheTimersGoTheNodesAreFreedAndBothErrorsAreReported) {
  ASSERT_EQ(load_until_done(), 0);
  holder->region_node.region = &grid.table;
  gameplay->world_holder_link = holder.get();
  ASSERT_EQ(region_nodes_create(s, gameplay.get()), 0);
  // With the table full, a stop that missed the first or the last index would leave a live slot
  // behind.
  play(SOUND_SLOTS);  // every slot, the last one too
  ASSERT_EQ(live_slots(), (uint32_t)SOUND_SLOTS);
  int32_t index = -1;
  uint8_t payload[SOUND_TIMER_PAYLOAD] = {};
  ASSERT_EQ(sound_timer_schedule(&s->host.timers, 60000, timer, nullptr, nullptr, payload, &index), 0);
  ASSERT_GE(index, 0);
  // The two errors come from different places: the cue handler's is reported as error, and the
  // frame's latched one as error2.
  game_music_state(s)->cues.cue_error = ZARN_EILSEQ;
  s->frame_open = 1;
  // Phase 8 is a cycle the stop closes, together with its latched error. The next test shows that
  // a cycle in phase 5 stays open.
  s->frame_phase = 8;
  s->latched_error = ZARN_ERANGE;
  s->level_tail.state_word = 6;
  StepResult r = {};
  int rc = ZARN_EBUSY;
  // Only the last call's code is kept, so waits answered along the way do not matter, but the
  // finishing call has to answer 0.
  for (int i = 0; i < 1000 && !r.done; ++i) rc = sound_gameplay_stop(s, &r);
  ASSERT_EQ(r.done, 1u) << rc;
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(r.error, ZARN_EILSEQ);
  EXPECT_EQ(r.error2, ZARN_ERANGE);
  EXPECT_EQ(live_slots(), 0u);
  EXPECT_EQ(sound_timer_table_idle(&s->host.timers), 0) << "every timer cancelled";
  // The timer was cancelled, not run early: its callback was not called once.
  EXPECT_EQ(timer_runs, 0);
  EXPECT_EQ(s->region_nodes, nullptr);
  // Freeing the nodes also takes them off the region table's subscriber list, which would
  // otherwise point at freed nodes.
  EXPECT_EQ(grid.table.subscribers.head, nullptr);
  EXPECT_EQ(s->level_tail.state_word, 0);
  EXPECT_EQ(s->frame_open, 0u);
  EXPECT_EQ(s->latched_error, 0);
  EXPECT_EQ(s->stop_all.phase, 0u);
  // A second stop finds nothing more and reports nothing.
  r = {};
  for (int i = 0; i < 1000 && !r.done; ++i) sound_gameplay_stop(s, &r);
  EXPECT_EQ(r.error, ZARN_EILSEQ) << "the cue handler's error is still latched there";
  EXPECT_EQ(r.error2, 0);
  // The stop reports the cue error without clearing it, unlike the frame's latched error, so the
  // test clears it by hand.
  game_music_state(s)->cues.cue_error = 0;
  rider_voice_ref_close(rider_voice_ref(rider.get()));
}

TEST_F(GameplayStop, RefusalsAndAFrameCycleElsewhereIsLeftAlone) {
  StepResult r = {};
  EXPECT_EQ(sound_gameplay_stop(nullptr, &r), ZARN_EINVAL);
  EXPECT_EQ(sound_gameplay_stop(s, nullptr), ZARN_EINVAL);
  // A stop phase of 13 is refused with ZARN_EINVAL, and the test has to put the phase back before
  // a stop can run.
  s->stop_all.phase = 13;
  EXPECT_EQ(sound_gameplay_stop(s, &r), ZARN_EINVAL);
  s->stop_all.phase = 0;
  s->frame_open = 1;
  s->frame_phase = 5;
  s->latched_error = ZARN_ERANGE;
  for (int i = 0; i < 1000 && !r.done; ++i) sound_gameplay_stop(s, &r);
  ASSERT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(s->frame_open, 1u) << "a cycle in phase 5 is the frame's own";
  EXPECT_EQ(s->latched_error, ZARN_ERANGE);
  // The stop left this cycle and its error in place, so they are reset here before TearDown.
  s->frame_open = 0;
  s->frame_phase = 0;
  s->latched_error = 0;
}

// ---- the level sound begin and its tail ---------------------------------------------------

namespace {

// Every rider's motion for the loop hooks and the tail's first stage.
struct LoopMotion {
  RiderLoopOps ops = {this, [](void*, Rider* r, RiderLoopMotion* out) {
                        *out = RiderLoopMotion{};
                        // The player slot follows the rider's selection, which the fixtures set to
                        // 0 for the first rider and 1 for the second.
                        out->mode = 1;
                        out->player_slot = r->select.selection;
                        return 0;
                      }};
  // Has to be declared after ops, because members are initialised in that order and this one
  // installs the finished table.
  const RiderLoopOps* kept = rider_loop_ops_install(&ops);
  ~LoopMotion() { rider_loop_ops_install(kept); }
};

// Adds what the begin and its tail need on top of a loaded course: loop motion, a trigger table,
// an event and a second rider. Each rider holds an open voice reference from SetUp until TearDown.
struct LevelSound : GameplayStop {
  LoopMotion motion;
  SoundTriggerTable* triggers = sound_trigger_table_new();
  std::unique_ptr<EventMode> event{new EventMode()};
  RiderHandle second = rider_build(RIDER_KIND_HUMAN);
  uint32_t replay_state = 0;
  void SetUp() override {
    GameplayStop::SetUp();
    // A failed assertion in the base SetUp returns only from that function, so without this check
    // the setup would go on with a null system.
    if (HasFatalFailure()) return;
    ASSERT_EQ(load_until_done(), 0);
    holder->region_node.region = &grid.table;
    gameplay->world_holder_link = holder.get();
    rig.audio->sound_world = sound_trigger_table_world(triggers);
    gameplay->replay_manager = &replay_state;
    event->course_index = 18;  // a special region: the opening needs no track
    current->event_mode = event.get();
    RaceSession& race = gameplay->session;
    race.rider_count = 2;
    race.riders[1] = second.get();
    second->select.selection = 1;
    rider->select.player_index = 0;
    second->select.player_index = 1;
    // An easily recognised value: the begin is expected to copy it into race_start_tick.
    race.tick = 777;
    for (Rider* r : {rider.get(), second.get()}) {
      r->links.race_session = &race;
      ASSERT_EQ(rider_voice_ref_open(rider_voice_ref(r), r), 0);
    }
  }
  // The begin is finished before the stop, the voice references are closed after the sounds have
  // ended, and the trigger table is freed last, once the audio record no longer points to it.
  void TearDown() override {
    StepResult r = {};
    for (int i = 0; i < 1000 && !r.done; ++i) level_sound_begin_finish(s, &r);
    r = {};
    for (int i = 0; i < 1000 && !r.done; ++i) sound_gameplay_stop(s, &r);
    for (Rider* k : {rider.get(), second.get()}) rider_voice_ref_close(rider_voice_ref(k));
    gameplay->session.riders[1] = nullptr;
    rig.audio->sound_world = nullptr;
    GameplayStop::TearDown();
    sound_trigger_table_free(triggers);
  }
  int begin(int32_t* done, int calls = 1000) {
    int rc = ZARN_EBUSY;
    *done = 0;
    // An answer of 0 means only that the step went well, so the loop goes on until done is set. A
    // small call limit lets a test look at a begin that is still waiting.
    for (int i = 0; i < calls && !*done && (rc == ZARN_EBUSY || rc == 0); ++i) rc = level_sound_begin(s, gameplay.get(), done);
    return rc;
  }
  // Once a begin has finished or been ended, the session, the audio record and the requests must
  // have no borrow outstanding.
  void borrows_none() {
    EXPECT_EQ(gameplay->session.borrows, 0u);
    EXPECT_EQ(rig.audio->session_borrows, 0u);
    EXPECT_EQ(rig.audio->request_borrows, 0u);
  }
};

}  // namespace

TEST_F(LevelSound, UnderTheme401TheBeginMakesNoLevelRequestAndTheTailStartsEveryRidersLoops) {
  GameMusicState* m = game_music_state(s);
  // Both values matter. The level request is skipped only when theme 401 is set and music is
  // playing; the theme alone is not enough.
  m->music_plays = 1;
  m->theme_id = LEVEL_BEGIN_THEME_PLAYING;
  profile->careers[0][3].unlocks.word = 0;
  int32_t done = 0;
  ASSERT_EQ(begin(&done), 0);
  ASSERT_EQ(done, 1);
  EXPECT_EQ(s->music_request.requester, nullptr) << "no level request";
  EXPECT_EQ(s->music_request.phase, 0);
  EXPECT_NE(s->region_nodes, nullptr) << "the nodes live until the stop";
  EXPECT_EQ(live_slots(), 6u) << "three loops for each of two riders";
  EXPECT_EQ(s->race_start_tick, 777u);
  EXPECT_EQ(s->level_tail.state_word, LEVEL_TAIL_WAIT_STATE);
  EXPECT_EQ(s->level_begin.phase, 0u);
  EXPECT_EQ(s->level_tail.phase, 0);
  EXPECT_EQ(m->cues.special_cue, 13) << "the announcer's opening of a special region";
  borrows_none();
  // After a begin that succeeded, the loops and nodes stay until this stop. A failed begin frees
  // its nodes in its own finish.
  StepResult r = {};
  for (int i = 0; i < 1000 && !r.done; ++i) sound_gameplay_stop(s, &r);
  EXPECT_EQ(live_slots(), 0u);
  EXPECT_EQ(s->region_nodes, nullptr);
  EXPECT_EQ(s->level_tail.state_word, 0);
}

TEST_F(LevelSound, PastTheSessionsSecondStageTheBeginAndTheTailAreRefused) {
  int32_t done = 0;
  gameplay->module->session_stage = 3;
  // Both calls refuse before their phase moves from 0, so there is nothing to finish afterwards.
  EXPECT_EQ(level_sound_begin(s, gameplay.get(), &done), ZARN_ENOTSUP);
  EXPECT_EQ(level_sound_tail(s, gameplay.get(), &done), ZARN_ENOTSUP);
  EXPECT_EQ(s->level_begin.phase, 0u);
  EXPECT_EQ(s->level_tail.phase, 0);
}

TEST_F(LevelSound, ARiderWithoutAVoiceReferenceStopsTheTailAndPrintsTheFailureOnce) {
  game_music_state(s)->music_plays = 1;
  game_music_state(s)->theme_id = LEVEL_BEGIN_THEME_PLAYING;
  // Kept so that it can be put back below; TearDown closes the second rider's reference through
  // this link.
  void* kept = second->links.voice_ref;
  second->links.voice_ref = nullptr;
  testing::internal::CaptureStderr();
  int32_t done = 0;
  EXPECT_EQ(begin(&done), ZARN_ENODATA);
  EXPECT_EQ(level_sound_begin(s, gameplay.get(), &done), ZARN_ENODATA) << "latched";
  const std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  // The first search needs the full text, with index=1 for the second rider. Later searches match
  // the bare tag, so a further failure line is counted whatever its numbers are.
  for (size_t at = err.find("SOUND_BEGIN_TAIL_FAILURE error=120 tail=14/120 index=1"); at != std::string::npos;
       at = err.find("SOUND_BEGIN_TAIL_FAILURE", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << err;
  EXPECT_EQ(done, 0);
  second->links.voice_ref = kept;
  StepResult r = {};
  for (int i = 0; i < 1000 && !r.done; ++i) level_sound_begin_finish(s, &r);
  ASSERT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_ENODATA);
  EXPECT_EQ(s->region_nodes, nullptr) << "the begin's end frees the nodes";
  EXPECT_EQ(s->level_begin.phase, 0u);
  EXPECT_EQ(s->level_tail.phase, 0);
  borrows_none();
}

TEST_F(LevelSound, ATailStartAnswering16WithoutABusyRequestIsRetriedNotLatched) {
  game_music_state(s)->music_plays = 1;
  game_music_state(s)->theme_id = LEVEL_BEGIN_THEME_PLAYING;
  // The first rider's request still finishing: the start waits.
  SoundRequest* q = static_cast<SoundRequest*>(rider->links.sound_request);
  q->finishing = 1;
  int32_t done = 0;
  // Fifty calls are enough to reach the wait at the first rider, and the answer is then the wait
  // itself. Neither the tail nor the begin may latch it as an error.
  EXPECT_EQ(begin(&done, 50), ZARN_EBUSY);
  EXPECT_EQ(s->level_tail.phase, 14);
  EXPECT_EQ(s->level_tail.error, 0);
  EXPECT_EQ(s->level_begin.error, 0);
  q->finishing = 0;
  // A start refused with 16 before it took the request (the services retiring for a moment).
  rig.audio->retiring = 1;
  EXPECT_EQ(level_sound_begin(s, gameplay.get(), &done), ZARN_EBUSY);
  EXPECT_EQ(s->level_tail.phase, 14);
  EXPECT_EQ(s->level_tail.rider_stage, 1u) << "the base loop's start";
  // The request was not taken, so the tail owns nothing and can make the same start again.
  EXPECT_EQ(s->level_tail.launch_owned, 0u);
  EXPECT_EQ(s->level_tail.error, 0) << "retried, not latched";
  rig.audio->retiring = 0;
  // The same begin carries on from where it waited. Six live slots show that the retried start
  // neither lost a loop nor doubled one.
  ASSERT_EQ(begin(&done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(live_slots(), 6u);
  borrows_none();
}

TEST_F(LevelSound, TheBeginAsksForTheLevelMusicUnlessTheme401Plays) {
  struct Case {
    int32_t theme;
    uint8_t plays;
    bool asked;
  };
  // The first two cases change one condition each, the playing flag and then the theme; only the
  // last has both and makes no request.
  for (const Case c : {Case{401, 0, true}, Case{3, 1, true}, Case{401, 1, false}}) {
    SCOPED_TRACE(c.theme * 10 + c.plays);
    game_music_state(s)->theme_id = c.theme;
    game_music_state(s)->music_plays = c.plays;
    int32_t done = 0;
    // Stops once the begin is past phase 4, because the request is decided by then and the rest of
    // the begin is not needed.
    for (int i = 0; i < 1000 && s->level_begin.phase <= 4 && !done; ++i) {
      const int rc = level_sound_begin(s, gameplay.get(), &done);
      if (rc != 0 && rc != ZARN_EBUSY) break;
    }
    // Counts as asked if the begin has noted its request or if the request record names the begin
    // as its requester.
    EXPECT_EQ(s->level_begin.request_started != 0 || s->music_request.requester == &s->level_begin, c.asked);
    StepResult r = {};
    // The begin was left part way through, so it is finished and the course sound stopped before
    // the next case starts from phase 0.
    for (int i = 0; i < 1000 && !r.done; ++i) level_sound_begin_finish(s, &r);
    r = {};
    for (int i = 0; i < 1000 && !r.done; ++i) sound_gameplay_stop(s, &r);
    borrows_none();
  }
}

TEST_F(LevelSound, AfterTheSpeechShutdownTheBeginStillRunsWithoutItsSpeech) {
  game_music_state(s)->music_plays = 1;
  game_music_state(s)->theme_id = LEVEL_BEGIN_THEME_PLAYING;
  s->drain.shutdown_started = 1;
  int32_t done = 0;
  ASSERT_EQ(begin(&done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(live_slots(), 6u) << "the riders' loops";
  EXPECT_NE(s->region_nodes, nullptr);
  // The same course gives special cue 13 when speech is available; here the cue stays at -1 while
  // loops and nodes are still made.
  EXPECT_EQ(game_music_state(s)->cues.special_cue, -1) << "no announcer's opening";
  EXPECT_EQ(s->announce.opening_mark, 0u);
  borrows_none();
  s->drain.shutdown_started = 0;
}

TEST_F(GameplayStop, TheSystemsQuiesceFreesANodeSetTheCourseLeft) {
  holder->region_node.region = &grid.table;
  gameplay->world_holder_link = holder.get();
  // Made without a gameplay load, so the node set is what the course left behind and the quiesce
  // has to free it itself.
  ASSERT_EQ(region_nodes_create(s, gameplay.get()), 0);
  int rc = ZARN_EBUSY;
  for (int i = 0; i < 1000 && rc == ZARN_EBUSY; ++i) rc = sound_system_quiesce(s);
  EXPECT_EQ(rc, 0);
  // From here on a gameplay load is refused with ZARN_EBUSY.
  EXPECT_EQ(s->retired, 1u);
  EXPECT_EQ(s->region_nodes, nullptr);
  EXPECT_EQ(grid.table.subscribers.head, nullptr);
}

TEST_F(LevelSound, TheStopEndsABeginLeftRunningAndGivesItsBorrowsBack) {
  game_music_state(s)->music_plays = 1;
  game_music_state(s)->theme_id = LEVEL_BEGIN_THEME_PLAYING;
  SoundRequest* q = static_cast<SoundRequest*>(rider->links.sound_request);
  q->finishing = 1;  // the tail waits at the first rider
  int32_t done = 0;
  EXPECT_EQ(begin(&done, 50), ZARN_EBUSY);
  ASSERT_EQ(s->level_tail.phase, 14);
  // A waiting tail holds one borrow on the session, which has to be returned although the begin
  // does not reach its end.
  EXPECT_EQ(gameplay->session.borrows, 1u) << "the tail's borrow";
  q->finishing = 0;
  StepResult r = {};
  // Called without finishing the begin first: the stop alone has to end the begin and the tail,
  // free the nodes and return the borrow, and report no error for it.
  for (int i = 0; i < 1000 && !r.done; ++i) sound_gameplay_stop(s, &r);
  ASSERT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(s->level_begin.phase, 0u);
  EXPECT_EQ(s->level_tail.phase, 0);
  EXPECT_EQ(s->region_nodes, nullptr);
  borrows_none();
}
