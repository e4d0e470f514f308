// The per-character lookups: the voice bytes behind a rider, the voice character, the
// speaker, subject and place masks, the listener pick and the five-point volume curves.
#include "audio/game/rider/rider_sound_tables.h"

#include <gtest/gtest.h>

#include <memory>

#include "files/gamedata/game_data.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/platform/thread.h"
#include "tests/support/sound_focus_builder.h"

namespace {

// Checks the lookups that turn a rider, a session or a position into voice bytes, bit masks, a
// listener index or a volume. Much of it is tables of inputs with expected results, aimed at the
// edges: the last valid index, the first one refused, negative values, NaN and null. Where a
// lookup reports through an out parameter, the tests load it with a marker value first, so a
// result that was never written shows up. The place mask is tested twice, first with plain numbers
// and then through a module whose fields supply those numbers.
TEST(RiderVoiceSelect, ReadsThePlayerRecordBehindTheSlot) {
  RiderProfileFixture f = rider_profile_build();
  f.map(2, 4);
  RiderPlayerSpec spec;
  spec.character = 7;
  spec.option = 21;
  f.player(4, spec);
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  r->select.selection = 2;
  int8_t out = 99;
  ASSERT_EQ(rider_voice_select_profile(f.profile.get(), f.session.get(), r.get(), 0, &out), 0);
  EXPECT_EQ(out, f.session->players[4].character);
  ASSERT_EQ(rider_voice_select_profile(f.profile.get(), f.session.get(), r.get(), 1, &out), 0);
  EXPECT_EQ(out, f.session->players[4].option);
  EXPECT_EQ(rider_voice_character(f.session->players[4].character, out), 6);

  // Each row spoils one input and leaves the others valid: in the first row the map still names
  // record 4, so the error can come from slot 6 alone. Every refusal must also overwrite the
  // marker 99 with 0.
  struct Case {
    const char* what;
    int32_t selection, record;
    uint32_t which;
    int expected;
  } cases[] = {
      {"slot 6", 6, 4, 0, ZARN_ERANGE},
      {"no slot yet", -1, 4, 0, ZARN_ERANGE},
      {"the map names record 6", 2, 6, 0, ZARN_ERANGE},
      {"the map names a negative record", 2, -1, 1, ZARN_ERANGE},
      {"which 2", 2, 4, 2, ZARN_EINVAL},
  };
  for (const Case& c : cases) {
    r->select.selection = c.selection;
    f.map(2, c.record);
    out = 99;
    EXPECT_EQ(rider_voice_select_profile(f.profile.get(), f.session.get(), r.get(), c.which, &out), c.expected)
        << c.what;
    EXPECT_EQ(out, 0) << c.what;
  }
  // The last row left slot 2 mapped to record 4, so with the selection back each call below fails
  // for its null argument alone. A missing profile counts as absent data, the other nulls as bad
  // arguments.
  r->select.selection = 2;
  EXPECT_EQ(rider_voice_select_profile(nullptr, f.session.get(), r.get(), 0, &out), ZARN_ENODATA);
  EXPECT_EQ(rider_voice_select_profile(f.profile.get(), nullptr, r.get(), 0, &out), ZARN_EINVAL);
  EXPECT_EQ(rider_voice_select_profile(f.profile.get(), f.session.get(), nullptr, 0, &out), ZARN_EINVAL);
  EXPECT_EQ(rider_voice_select_profile(f.profile.get(), f.session.get(), r.get(), 0, nullptr), ZARN_EINVAL);
  EXPECT_EQ(rider_voice_select(nullptr, f.session.get(), r.get(), 0, &out), ZARN_EINVAL);
}

TEST(RiderVoiceCharacter, OptionBytes) {
  // Option 0 keeps the rider's own character. Of the other options listed, 14, 16 and 21 give 6
  // and the rest give 7, whatever the character. The rows for 15 and 22 rule out a range or an
  // even-odd rule, and -3 shows that a negative option counts as non-zero.
  struct Case {
    int32_t character, option, expected;
  } cases[] = {{4, 0, 4}, {9, 0, 9}, {4, 3, 7}, {4, 21, 6}, {4, 14, 6}, {4, 16, 6}, {4, 15, 7}, {4, 22, 7}, {4, -3, 7}};
  for (const Case& c : cases) EXPECT_EQ(rider_voice_character(c.character, c.option), c.expected) << c.option;
}

TEST(CharacterMasks, TablesAndTheirEdges) {
  // Each character has one bit of its own among the ten from 1 to 512. The two tables differ only
  // at 7 and 9, where 64 and 128 change places, so neither table can stand in for the other.
  const uint32_t speaker[10] = {4, 16, 512, 2, 32, 256, 1, 64, 8, 128};
  const uint32_t subject[10] = {4, 16, 512, 2, 32, 256, 1, 128, 8, 64};
  for (int32_t c = 0; c < 10; ++c) {
    EXPECT_EQ(character_speech_mask(c, 0), speaker[c]) << c;
    EXPECT_EQ(character_sound_mask(c, 0), subject[c]) << c;
  }
  EXPECT_EQ(character_speech_mask(7, 0), 64u);
  EXPECT_EQ(character_sound_mask(7, 0), 128u);
  EXPECT_EQ(character_speech_mask(9, 0), 128u);
  EXPECT_EQ(character_sound_mask(9, 0), 64u);
  // A character outside 0 to 9 and a non-zero second argument are treated alike. The two functions
  // fall back differently: speech gives no bits, sound gives 4096, a bit no character uses.
  const int32_t outside[][2] = {{2, 5}, {10, 0}, {-1, 0}, {-128, 0}, {0, -1}};
  for (const auto& o : outside) {
    EXPECT_EQ(character_speech_mask(o[0], o[1]), 0u) << o[0] << " " << o[1];
    EXPECT_EQ(character_sound_mask(o[0], o[1]), 4096u) << o[0] << " " << o[1];
  }
}

TEST(SpeechPlaceMask, TwoPlayerAndOtherSessions) {
  // Exactly two players use the place; any other count uses the standing. In mode 3, kinds 5 and 7
  // only tell first from the rest: place 0 gives 1, while 3, 4 and -1 give 2. The other two-player
  // rows give each place its own bit, 3 giving 8 and 4 giving 16, with 512 for place 5 and for
  // negatives. Standings 5 and 9 both give 512, and those below 0 or at 10 give 0.
  struct Case {
    uint8_t players, mode;
    int32_t kind, place, standing;
    uint32_t expected;
  } cases[] = {
      {2, 3, 7, 0, 0, 1},     {2, 3, 7, 4, 0, 2},      {2, 3, 7, -1, 0, 2},   {2, 5, 7, 4, 0, 16},
      {2, 5, 7, 5, 0, 512},   {2, 0, 7, 3, 0, 8},      {2, 3, 4, 3, 0, 8},    {2, 3, 5, 3, 0, 2},
      {2, 5, 7, -1, 0, 512},  {1, 3, 7, 0, 5, 512},    {1, 3, 7, 0, 9, 512},  {1, 3, 7, 0, 6, 64},
      {0, 0, 0, 0, 0, 1},     {1, 0, 0, 0, 10, 0},     {1, 0, 0, 0, -1, 0},   {3, 3, 7, 0, 8, 256},
      // Negative places and standings from the data read nothing before the tables.
      {2, 0, 4, -3, 0, 512},  {2, 0, 4, -100, 0, 512}, {1, 0, 0, 0, -4, 0},   {1, 0, 0, 0, -100, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(speech_place_mask(c.players, c.mode, c.kind, c.place, c.standing), c.expected)
        << (int)c.players << " " << (int)c.mode << " " << c.kind << " " << c.place << " " << c.standing;
}

TEST(RiderPlace, ReadsTheStandings) {
  RiderHandle r = rider_build(RIDER_KIND_COMPUTER);
  r->ground.rank = 3;
  EXPECT_EQ(rider_place_get(r.get()), 3);
  // Without a rider the result is -1, which cannot be mistaken for first place, 0.
  EXPECT_EQ(rider_place_get(nullptr), -1);
}

namespace {

// A module over game data served on this thread, its event mode with a current event and
// sorted standings.
struct PlaceMaskModule {
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<EventMode> mode{new EventMode()};
  std::unique_ptr<GameDataService> data{new GameDataService()};
  GameDataContext data_context = {};
  ModuleLinks links = {};
  EventRecord record = {};
  uint8_t section0[4] = {1};
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);

  PlaceMaskModule() {
    // The data service is owned by the thread that builds the fixture, so the lookups have to run
    // on that same thread.
    data->owner = platform_thread_identity();
    data->loaded = 1;
    data->active_context = &data_context;
    data->sections[0] = section0;
    links.services.game_data = data.get();
    module->links = &links;
    module->event_mode = mode.get();
    mode->current = &record;
    // The highest course index the lookup accepts; 23 is refused in a later test.
    mode->course_index = 22;
    mode->standings_valid = 1;
  }
  // Two local players or one, the mode on top of the stack, the event's kind, the rider's
  // place and the lead player's standing.
  void set(uint8_t players, uint32_t game_mode, uint32_t kind, int32_t place, int32_t standing) {
    module->session = players;
    // The depth is the index of the top entry and not a count, so depth 1 reads modes[1].
    module->mode_depth = 1;
    module->modes[1] = game_mode;
    record.kind = kind;
    rider->ground.rank = place;
    mode->standings.rank[0] = standing;
  }
};

}  // namespace

TEST(RiderSpeechPlaceMask, ReadsTheSessionModeKindPlaceAndStandingOfTheModule) {
  PlaceMaskModule m;
  // Place and standing are chosen to disagree, so reading the wrong one shows. In the first row
  // standing 9 would give 512, but two players must read place 0 and get 1. With one player, place
  // 3 and standing 2, the answer is 4, from the standing.
  struct Case {
    uint8_t players;
    uint32_t mode, kind;
    int32_t place, standing;
    uint32_t expected;
  } cases[] = {
      {2, 3, 7, 0, 9, 1}, {2, 3, 7, 4, 0, 2},  {2, 5, 7, 4, 0, 16}, {2, 5, 7, 5, 0, 512},
      {2, 3, 4, 2, 0, 4}, {1, 3, 7, 0, 5, 512}, {1, 3, 7, 3, 2, 4},  {0, 0, 0, 0, 9, 512},
  };
  for (const Case& c : cases) {
    m.set(c.players, c.mode, c.kind, c.place, c.standing);
    uint32_t out = 99;
    EXPECT_EQ(rider_speech_place_mask(m.module.get(), m.rider.get(), &out), 0);
    EXPECT_EQ(out, c.expected) << (int)c.players << " " << c.mode << " " << c.kind << " " << c.place << " "
                               << c.standing;
  }
  // Standings not sorted yet: no standing, so the one-player table gives nothing.
  m.set(1, 0, 0, 0, 1);
  m.mode->standings_valid = 0;
  EXPECT_EQ(game_module_standing_word(m.module.get()), -1);
  uint32_t out = 99;
  EXPECT_EQ(rider_speech_place_mask(m.module.get(), m.rider.get(), &out), 0);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(game_module_standing_word(nullptr), -1);
}

TEST(RiderSpeechPlaceMask, RefusesWhatItCannotRead) {
  // Starts from a state that would succeed, then breaks one thing at a time. Most pieces are put
  // back before the next check, so that each error has a single cause.
  PlaceMaskModule m;
  m.set(2, 3, 7, 0, 0);
  uint32_t out = 99;
  EXPECT_EQ(rider_speech_place_mask(nullptr, m.rider.get(), &out), ZARN_EINVAL);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(rider_speech_place_mask(m.module.get(), nullptr, &out), ZARN_EINVAL);
  EXPECT_EQ(rider_speech_place_mask(m.module.get(), m.rider.get(), nullptr), ZARN_EINVAL);
  m.mode->course_index = 23;
  out = 99;
  EXPECT_EQ(rider_speech_place_mask(m.module.get(), m.rider.get(), &out), ZARN_ERANGE);
  EXPECT_EQ(out, 0u);
  m.mode->course_index = 0;
  m.mode->current = nullptr;
  EXPECT_EQ(rider_speech_place_mask(m.module.get(), m.rider.get(), &out), ZARN_ENODATA) << "no current event";
  m.mode->current = &m.record;
  m.record.kind = EVENT_KIND_NONE;
  EXPECT_EQ(rider_speech_place_mask(m.module.get(), m.rider.get(), &out), ZARN_ENODATA) << "an event reset";
  m.record.kind = 7;
  m.data->sections[0] = nullptr;
  EXPECT_EQ(rider_speech_place_mask(m.module.get(), m.rider.get(), &out), ZARN_ENODATA) << "no section 0";
  m.data->sections[0] = m.section0;
  m.data->loaded = 0;
  // Any error will do here, because the code is handed on from the section check and is not chosen
  // by this lookup.
  EXPECT_NE(rider_speech_place_mask(m.module.get(), m.rider.get(), &out), 0) << "the section check's error";
  m.data->loaded = 1;
  m.module->event_mode = nullptr;
  EXPECT_EQ(rider_speech_place_mask(m.module.get(), m.rider.get(), &out), ZARN_ENODATA);
  m.module->event_mode = m.mode.get();
  m.links.services.game_data = nullptr;
  EXPECT_EQ(rider_speech_place_mask(m.module.get(), m.rider.get(), &out), ZARN_ENODATA);
  m.module->links = nullptr;
  EXPECT_EQ(rider_speech_place_mask(m.module.get(), m.rider.get(), &out), ZARN_ENODATA);
}

TEST(SoundListenerPick, FirstInRangeInIndexOrder) {
  // Ranges are in units of 100 position units, so a range of 5 reaches just under 500. At x 1600
  // listener 1 is 400 away and listener 0 is 1600, so only listener 1 qualifies. A NaN range
  // compares false with every distance and picks nobody.
  SoundViewsFixture v = sound_views_build(2, 2);
  v.listener(0, 0.0f, 0.0f, 0.0f);
  v.listener(1, 2000.0f, 0.0f, 0.0f);
  struct Case {
    float x, range;
    int32_t expected;
  } cases[] = {
      {1200.0f, 20.0f, 0},  // both in range: listener 0 wins though listener 1 is nearer
      {1600.0f, 5.0f, 1},   // only listener 1
      {500.0f, 5.0f, -1},   // exactly equal to the range is out
      {500.0f, 5.01f, 0},
      {3000.0f, 5.0f, -1},
      {10.0f, __builtin_nanf(""), -1},
  };
  for (const Case& c : cases) {
    float p[4] = {c.x, 0.0f, 0.0f, 1.0f};
    // 7 is neither a listener index nor the -1 for none, so an unwritten result fails every row.
    int32_t out = 7;
    ASSERT_EQ(sound_listener_pick(v.set.get(), p, c.range, &out), 0) << c.x;
    EXPECT_EQ(out, c.expected) << c.x << " " << c.range;
  }
  float p[4] = {0.0f, 0.0f, 0.0f, 3.0f};
  int32_t out = 7;
  // The x, y and z distances are zero and the w values differ by 2. The range reaches 1.99, just
  // short of that; if w were ignored, listener 0 would be picked.
  ASSERT_EQ(sound_listener_pick(v.set.get(), p, 0.0199f, &out), 0);
  EXPECT_EQ(out, -1) << "w counts: 2 apart";
}

TEST(SoundListenerPick, RecordStates) {
  float p[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  int32_t out = 7;
  SoundViewsFixture empty = sound_views_build(0, 0);
  // Having no listeners is a valid state: the call succeeds and reports none.
  ASSERT_EQ(sound_listener_pick(empty.set.get(), p, 100.0f, &out), 0);
  EXPECT_EQ(out, -1) << "an empty record";
  // Busy is tested before the latched error, and that error comes back unchanged, here 42. The
  // count must lie in 0 to 2, and every counted listener must exist even when an earlier one could
  // have answered. Each failure leaves -1 in the result.
  struct Case {
    const char* what;
    void (*change)(SoundViewsFixture*);
    int expected;
  } cases[] = {
      {"busy", [](SoundViewsFixture* v) { v->set->busy = 1; }, ZARN_EBUSY},
      {"latched error", [](SoundViewsFixture* v) { v->set->error = 42; }, 42},
      {"busy before the error", [](SoundViewsFixture* v) { v->set->busy = 1, v->set->error = 42; }, ZARN_EBUSY},
      {"count 3", [](SoundViewsFixture* v) { v->set->view_count = 3; }, ZARN_ERANGE},
      {"count -1", [](SoundViewsFixture* v) { v->set->view_count = -1; }, ZARN_ERANGE},
      {"a counted listener missing", [](SoundViewsFixture* v) { v->set->views[1] = nullptr; }, ZARN_ENODATA},
  };
  for (const Case& c : cases) {
    SoundViewsFixture v = sound_views_build(2, 2);
    c.change(&v);
    out = 7;
    EXPECT_EQ(sound_listener_pick(v.set.get(), p, 100.0f, &out), c.expected) << c.what;
    EXPECT_EQ(out, -1) << c.what;
  }
  SoundViewsFixture v = sound_views_build(2, 2);
  EXPECT_EQ(sound_listener_pick(nullptr, p, 1.0f, &out), ZARN_EINVAL);
  EXPECT_EQ(sound_listener_pick(v.set.get(), nullptr, 1.0f, &out), ZARN_EINVAL);
  EXPECT_EQ(sound_listener_pick(v.set.get(), p, 1.0f, nullptr), ZARN_EINVAL);
}

TEST(SoundVolumeCurve, LandingBailAndDataCurves) {
  // Values are interpolated between breakpoints and held flat beyond both ends. At 550, halfway
  // from 300 to 800, landing gives 28 + 0.5 * 6 = 31.
  const SoundVolumeCurve landing = {{100, 300, 800, 1200, 2000}, {10, 28, 34, 80, 127}};
  const SoundVolumeCurve bail = {{100, 800, 1200, 1400, 1600}, {127, 127, 127, 127, 127}};
  // The last two breakpoints coincide, so that segment has no width. An input of 800 must give 127
  // without dividing by it, and 799 gives 100 + 249 / 250 * 27 = 126.892.
  const SoundVolumeCurve contact = {{200, 400, 550, 800, 800}, {33, 70, 100, 127, 127}};
  // Breakpoints that do not ascend: 400 lies in segments 0 and 2, the first is taken.
  const SoundVolumeCurve tangled = {{100, 600, 300, 900, 1000}, {10, 20, 30, 40, 50}};
  // An unordered breakpoint leaves 500 in no segment.
  const SoundVolumeCurve broken = {{100, 300, __builtin_nanf(""), 700, 1000}, {10, 20, 30, 40, 50}};
  struct Case {
    const SoundVolumeCurve* curve;
    float x, expected;
  } cases[] = {
      {&landing, 50.0f, 10.0f},   {&landing, 100.0f, 10.0f},  {&landing, 550.0f, 31.0f},
      {&landing, 1000.0f, 57.0f}, {&landing, 2000.0f, 127.0f}, {&landing, 1.0e9f, 127.0f},
      {&bail, 0.0f, 127.0f},      {&bail, 1300.0f, 127.0f},    {&bail, 5000.0f, 127.0f},
      {&contact, 799.0f, 126.892f}, {&contact, 800.0f, 127.0f}, {&contact, 475.0f, 85.0f},
      {&tangled, 400.0f, 16.0f},  {&tangled, 650.0f, 35.8333f}, {&tangled, 950.0f, 45.0f},
      {&broken, 500.0f, 50.0f},   {&broken, 200.0f, 15.0f},    {&broken, 800.0f, 43.3333f},
  };
  for (const Case& c : cases) {
    float got = sound_volume_curve(c.curve, c.x);
    EXPECT_NEAR(got, c.expected, 0.001f) << c.x;
    // Stricter than the tolerance near whole numbers: a result a hair off 57 could pass the check
    // above and still convert to a different integer.
    EXPECT_EQ(x87_f32_to_int(got), x87_f32_to_int(c.expected)) << c.x;
  }
  // A NaN input gives 0 even on the flat bail curve, where every ordinary input tested gives 127.
  EXPECT_EQ(sound_volume_curve(&landing, __builtin_nanf("")), 0.0f);
  EXPECT_EQ(sound_volume_curve(&bail, __builtin_nanf("")), 0.0f);
  EXPECT_EQ(sound_volume_curve(nullptr, 500.0f), 0.0f);
}

}  // namespace
