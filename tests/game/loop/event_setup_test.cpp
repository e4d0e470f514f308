/*
 * Checks the event set-up record: its copy to and from the profile's player order, its tie to the
 * event mode that contains it, and the selections that change it. The first tests call the
 * accessors directly, while the publishing and selection tests go through function pointers that a
 * fill call must install first. The selection tests share a rig whose set-up lives inside its
 * mode, because the rule tables are reached from that set-up. Many cases load an output or field
 * with an odd value beforehand, so that a missing or unwanted write shows.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "files/gamedata/game_module_link.h"
#include "game/loop/event_mode.h"
#include "game/loop/event_setup.h"
#include "game/loop/event_setup_links.h"
#include "game/loop/game_module.h"
#include "game/loop/module_results.h"
#include "host/common/status.h"
#include "host/console/console_clock.h"

namespace {

// Every word of the profile's player order distinct, so a word or byte taken from the wrong
// place shows.
std::unique_ptr<ProfileState> numbered_profile() {
  auto p = std::make_unique<ProfileState>();
  for (uint32_t i = 0; i < PROFILE_POSITIONS; ++i) p->player_order[i] = (int32_t)(100 + i);
  p->player_order[EVENT_SETUP_COURSE_WORD] = 9;
  p->player_order[EVENT_SETUP_BYTES_WORD] = (int32_t)0x04070102u;  // option 4, kind 7, no results 1, mode 2
  return p;
}

TEST(EventSetup, CopiesTheProfilesAreaInAndBackWordForWord) {
  auto profile = numbered_profile();
  EventSetup setup = {};
  event_setup_from_profile(&setup, profile.get());
  for (uint32_t i = 0; i < EVENT_SETUP_ORDER; ++i) EXPECT_EQ(setup.order[i], (int32_t)(100 + i)) << i;
  EXPECT_EQ(setup.course_row, 9);
  EXPECT_EQ(setup.mode, 2);
  EXPECT_EQ(setup.no_results, 1);
  EXPECT_EQ(setup.event_kind, 7);
  EXPECT_EQ(setup.option_byte, 4);
  EXPECT_EQ(event_setup_first_player(&setup), 100);
  EXPECT_EQ(event_setup_kind(&setup), 7);
  EXPECT_EQ(event_setup_mark_flag(&setup), 1);
  EXPECT_EQ(profile_event_course_row(profile.get()), 9);

  // Back again: the copy is exact, and the selection outside the area is not written.
  setup.order[16] = 5;
  setup.course_row = -1;
  setup.mode = 1;
  setup.no_results = 0;
  setup.event_kind = 11;
  setup.option_byte = 0x80;
  // Type and option have no word in the profile. They get values here so that writing them out by
  // mistake would upset the whole-profile comparison below.
  setup.type = 3;
  setup.option = 0xFFFFu;
  auto back = numbered_profile();
  ProfileState before = *back;
  event_setup_to_profile(&setup, back.get());
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(back->player_order[i], (int32_t)(100 + i)) << i;
  EXPECT_EQ(back->player_order[16], 5);
  EXPECT_EQ(back->player_order[EVENT_SETUP_COURSE_WORD], -1);
  // The bytes pack from the top down as option 0x80, kind 11 (0x0B), no results 0 and mode 1. The
  // compare is unsigned because the top bit makes the stored int32_t negative.
  EXPECT_EQ((uint32_t)back->player_order[EVENT_SETUP_BYTES_WORD], 0x800B0001u);
  // Putting the three changed words back to their old values lets one memcmp prove that nothing
  // else in the profile moved.
  back->player_order[16] = before.player_order[16];
  back->player_order[EVENT_SETUP_COURSE_WORD] = before.player_order[EVENT_SETUP_COURSE_WORD];
  back->player_order[EVENT_SETUP_BYTES_WORD] = before.player_order[EVENT_SETUP_BYTES_WORD];
  EXPECT_EQ(memcmp(back.get(), &before, sizeof before), 0);

  // A null on either side makes the copy do nothing, so the course row of -1 set earlier must
  // survive the last call.
  event_setup_from_profile(nullptr, profile.get());
  event_setup_to_profile(nullptr, profile.get());
  event_setup_from_profile(&setup, nullptr);
  EXPECT_EQ(setup.course_row, -1);
}

TEST(EventSetup, TheModeHoldsTheRecordOnlyWhilePresent) {
  auto mode = std::make_unique<EventMode>();
  EXPECT_EQ(event_mode_event_setup(mode.get()), nullptr);
  EXPECT_EQ(event_mode_event_setup(nullptr), nullptr);
  mode->setup_present = 1;
  EventSetup* setup = event_mode_event_setup(mode.get());
  ASSERT_EQ(setup, &mode->setup);
  // The owning mode is found from the set-up alone, which works here because this set-up is the
  // one embedded in the mode.
  EXPECT_EQ(event_setup_mode(setup), mode.get());
  EXPECT_EQ(event_setup_mode(nullptr), nullptr);

  // The lead-player mark reads the second flag byte alone.
  EXPECT_EQ(event_mode_mark_flag(mode.get()), 0);
  mode->flag_bytes[0] = 1;
  EXPECT_EQ(event_mode_mark_flag(mode.get()), 0);
  mode->flag_bytes[1] = 1;
  EXPECT_EQ(event_mode_mark_flag(mode.get()), 1);
  // Null answers 1, the opposite of a freshly made mode, so a caller without a mode sees the mark
  // as set.
  EXPECT_EQ(event_mode_mark_flag(nullptr), 1);
  EXPECT_EQ(event_setup_mark_flag(nullptr), 1);

  EXPECT_EQ(event_mode_row_ids(mode.get()), mode->row_ids);
  EXPECT_EQ(event_mode_row_ids(nullptr), nullptr);

  struct KindCase {
    uint8_t byte;
    int32_t kind;
  };
  // Kinds run from 0 to 11. Byte 12 is the first one out of range, and 0xFF must give -1 by that
  // check, as it would otherwise read as 255.
  for (const KindCase& c : {KindCase{0, 0}, KindCase{11, 11}, KindCase{12, -1}, KindCase{0xFF, -1}}) {
    mode->setup.event_kind = c.byte;
    EXPECT_EQ(event_setup_kind(&mode->setup), c.kind) << (int)c.byte;
  }
  EXPECT_EQ(event_setup_kind(nullptr), -1);
  EXPECT_EQ(event_setup_first_player(nullptr), -1);
  EXPECT_EQ(profile_event_course_row(nullptr), -1);
}

// The game data's option defaults take their kind from the console settings the module's
// clock opened over; a module without them has no settings object (the load's 14).
TEST(EventSetup, TheSettingsKindIsTheVideoAspectOfTheModulesConsoleSettings) {
  GameModuleLink link = {};
  event_setup_data_link_fill(&link);
  ASSERT_NE(link.settings_kind, nullptr);
  auto module = std::make_unique<GameModule>();
  // The 77 can only become 0 if the call writes it, which shows that the output is cleared even
  // when the answer is 0 for no settings.
  int32_t kind = 77;
  EXPECT_EQ(link.settings_kind(module.get(), &kind), 0);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(link.settings_kind(nullptr, &kind), 0);
  ConsoleSettings console = {};
  module->clock_settings = &console;
  for (uint32_t aspect : {0u, 1u, 2u}) {
    console.video_aspect = aspect;
    // The audio mode runs 2, 1, 0 against the aspect's 0, 1, 2. Reading the wrong field would
    // therefore fail at aspects 0 and 2, though it would pass at 1.
    console.audio_mode = 2u - aspect;
    kind = 77;
    EXPECT_EQ(link.settings_kind(module.get(), &kind), 1) << aspect;
    EXPECT_EQ(kind, (int32_t)aspect);
  }
  EXPECT_EQ(link.settings_kind(module.get(), nullptr), 0);
}

TEST(EventSetup, TheModulesResultWordsAnswerInsideTheirTables) {
  auto module = std::make_unique<GameModule>();
  auto mode = std::make_unique<EventMode>();
  EXPECT_EQ(module_course_id(module.get()), -1) << "without an event mode";
  module->event_mode = mode.get();
  mode->course_index = 22;
  EXPECT_EQ(module_course_id(module.get()), 22);

  module->event_results.course_values[0] = 3;
  module->event_results.course_values[22] = 16;
  struct CourseCase {
    int32_t course;
    int32_t value;
  };
  // Courses 0 and 22 are the two ends of the table and return their stored words. On either side
  // of it, 23 and -1 fall back to 17, the same answer a null module gives.
  for (const CourseCase& c : {CourseCase{0, 3}, CourseCase{22, 16}, CourseCase{23, 17}, CourseCase{-1, 17}})
    EXPECT_EQ(module_course_value(module.get(), c.course), c.value) << c.course;
  EXPECT_EQ(module_course_value(nullptr, 0), 17);

  module->event_results.position_values[9][2] = 77;
  module->event_results.position_values[0][0] = 5;
  EXPECT_EQ(module_position_value(module.get(), 9, 2), 77);
  EXPECT_EQ(module_position_value(module.get(), 0, 0), 5);
  // Position and column are bounded separately. Position 9 with column 2 is the last entry, so
  // position 10, position -1 and column 3 each answer 0 instead of reading a neighbouring word.
  EXPECT_EQ(module_position_value(module.get(), 10, 0), 0);
  EXPECT_EQ(module_position_value(module.get(), -1, 0), 0);
  EXPECT_EQ(module_position_value(module.get(), 9, 3), 0);

  EXPECT_EQ(module_second_event_mode(module.get()), nullptr);
  module->event_results.second_mode = mode.get();
  EXPECT_EQ(module_second_event_mode(module.get()), mode.get());
  // These accessors return the address of the member inside the module, not a copy, so what a
  // caller writes through them changes the module.
  EXPECT_EQ(module_event_definitions(module.get()), &module->event_results.definitions);
  EXPECT_EQ(module_score_owner(module.get()), &module->event_results.scores);
  EXPECT_EQ(module_first_mark(module.get()), &module->event_results.first_mark);
  EXPECT_EQ(module_event_definitions(nullptr), nullptr);
  EXPECT_EQ(module_score_owner(nullptr), nullptr);
  EXPECT_EQ(module_first_mark(nullptr), nullptr);
}

// The publishing entries refuse a set-up that belongs to no mode and a negative position
// before they reach the records.
TEST(EventSetup, PublishingRefusesWhatHasNoEventMode) {
  CareerLink link = {};
  event_setup_career_fill(&link);
  ASSERT_NE(link.result_publish_score, nullptr);
  RunResultSession scores = {};
  auto profile = std::make_unique<ProfileState>();
  HighScoreTables tables = {};
  // Profile, tables and scores are all supplied here, which leaves the null set-up as the cause of
  // the refusal. The next two calls bring in a set-up that belongs to a mode, then drop the scores
  // and pass position -1 in turn.
  EXPECT_EQ(link.result_publish_score(nullptr, nullptr, profile.get(), &tables, nullptr, nullptr, &scores, 0, nullptr,
                                      1),
            ZARN_EINVAL);
  auto mode = std::make_unique<EventMode>();
  EXPECT_EQ(link.result_publish_score(nullptr, nullptr, profile.get(), &tables, &mode->setup, nullptr, nullptr, 0,
                                      nullptr, 1),
            ZARN_EINVAL);
  EXPECT_EQ(link.result_publish_score(nullptr, nullptr, profile.get(), &tables, &mode->setup, nullptr, &scores, -1,
                                      nullptr, 1),
            ZARN_EINVAL);
  EXPECT_EQ(link.result_publish_rank(nullptr, nullptr, nullptr, 0, 0, 0, 0), ZARN_EINVAL);
  // The set-up is valid this time, so the -1 position alone brings the refusal.
  EXPECT_EQ(link.result_publish_rank(nullptr, nullptr, &mode->setup, 0, -1, 0, 0), ZARN_EINVAL);
}

}  // namespace

namespace {

TEST(EventSetup, RaceSetUpResetOrdersTheSixRecords) {
  EventSetup setup = {};
  // Every word starts at 77, so one the reset skips would stand out from both 0 to 5 and the -1
  // expected in the rest.
  for (int32_t& w : setup.order) w = 77;
  setup.course_row = 4;
  ASSERT_EQ(race_setup_reset(&setup, 1), 0);
  for (uint32_t i = 0; i < EVENT_SETUP_ORDER; ++i) EXPECT_EQ(setup.order[i], i < 6 ? (int32_t)i : -1) << i;
  EXPECT_EQ(setup.course_row, 4);  // only the order is the reset's
  EXPECT_EQ(race_setup_reset(&setup, 2), 0);
  // One or two local players are accepted above, and 0 and 3 are the nearest counts on either
  // side.
  for (uint32_t locals : {0u, 3u}) EXPECT_EQ(race_setup_reset(&setup, locals), ZARN_EINVAL) << locals;
  EXPECT_EQ(race_setup_reset(nullptr, 1), ZARN_EINVAL);
}

}  // namespace

namespace {

// The selections run over the event mode's rule tables: a mode with bound tables, its
// set-up present, and a session and profile whose first player is record 0.
struct SelectionRig {
  // The link starts out with null entries, and the constructor fills them before a test can call
  // one. Binding the tables and marking the set-up present are separate flags, so a test can clear
  // one and see what that refusal looks like.
  std::unique_ptr<EventMode> mode = std::make_unique<EventMode>();
  std::unique_ptr<SessionState> session = std::make_unique<SessionState>();
  std::unique_ptr<ProfileState> profile = std::make_unique<ProfileState>();
  GameModuleLink link = {};
  SelectionRig() {
    mode->setup_present = 1;
    mode->tables_bound = 1;
    profile->player_order[0] = 0;
    profile->player_order[1] = 1;
    event_setup_data_link_fill(&link);
  }
  // Must be the set-up inside the mode. The selections receive no mode argument, so a
  // free-standing copy would give them no tables to consult.
  EventSetup* setup() { return &mode->setup; }
  EventTables& tables() { return mode->events; }
  int type(int32_t t, int32_t* available) {
    return link.event_setup_select_type(setup(), t, session.get(), profile.get(), 0, available);
  }
};

TEST(EventSelection, NothingIsSelectedWithoutTheRecordOrItsTables) {
  SelectionRig rig;
  int32_t out = 7;
  EXPECT_EQ(rig.link.event_setup_select_mode(nullptr, 1), ZARN_EINVAL);
  EXPECT_EQ(rig.link.event_setup_select_type(nullptr, 0, rig.session.get(), rig.profile.get(), 0, &out),
            ZARN_EINVAL);
  EXPECT_EQ(rig.link.event_setup_select_type(rig.setup(), 0, nullptr, rig.profile.get(), 0, &out), ZARN_EINVAL);
  EXPECT_EQ(rig.link.event_setup_select_slot(rig.setup(), 0, nullptr), ZARN_EINVAL);
  EXPECT_EQ(rig.link.event_setup_set_count(nullptr, 1), ZARN_EINVAL);

  // With the tables unbound the requests themselves are valid, so the code changes from
  // ZARN_EINVAL to ZARN_ENOTSUP, except for the slot selection. The outputs are still cleared to
  // 0, and the set-up must stay byte for byte as it was.
  rig.mode->tables_bound = 0;
  EventSetup before = *rig.setup();
  EXPECT_EQ(rig.link.event_setup_select_mode(rig.setup(), 1), ZARN_ENOTSUP);
  EXPECT_EQ(rig.type(0, &out), ZARN_ENOTSUP);
  EXPECT_EQ(out, 0);
  out = 7;
  EXPECT_EQ(rig.link.event_setup_select_slot(rig.setup(), 0, &out), ZARN_EINVAL);  // missing data
  EXPECT_EQ(out, 0);
  EXPECT_EQ(rig.link.event_setup_set_count(rig.setup(), 1), ZARN_ENOTSUP);
  EXPECT_EQ(memcmp(&before, rig.setup(), sizeof before), 0);
}

// The mode seats its riders: one in modes 0 and 1 (mode 1 keeps up to five extra riders),
// two in mode 2; the mode byte is the one the profile keeps and the screens read.
TEST(EventSelection, TheModeSetsItsRiderCounters) {
  SelectionRig rig;
  EventSetup* s = rig.setup();
  // Seven is above the five extras that mode 1 allows. It is cut to 5, and the total becomes base
  // 1 + extra 5 = 6. Mode 2 then drops the extras altogether, leaving 2 + 0 = 2.
  s->extra = 7;
  ASSERT_EQ(rig.link.event_setup_select_mode(s, 1), ZARN_OK);
  EXPECT_EQ(s->mode, 1);
  EXPECT_EQ(s->base, 1);
  EXPECT_EQ(s->extra, 5);
  EXPECT_EQ(s->total, 6);
  ASSERT_EQ(rig.link.event_setup_select_mode(s, 2), ZARN_OK);
  EXPECT_EQ(s->mode, 2);
  EXPECT_EQ(s->base, 2);
  EXPECT_EQ(s->extra, 0);
  EXPECT_EQ(s->total, 2);
  ProfileState back = {};
  event_setup_to_profile(s, &back);
  EXPECT_EQ(back.player_order[EVENT_SETUP_BYTES_WORD] & 0xFF, 2);

  EventSetup before = *s;
  for (int32_t bad : {3, -1}) EXPECT_EQ(rig.link.event_setup_select_mode(s, bad), ZARN_ENOTSUP) << bad;
  // The snapshot gets the same type, so the comparison below detects changes made by the refused
  // selections and not this assignment.
  s->type = 7;
  before.type = 7;
  EXPECT_EQ(rig.link.event_setup_select_mode(s, 0), ZARN_ENOTSUP);  // a type the rules cannot hold
  EXPECT_EQ(memcmp(&before, s, sizeof before), 0);
}

TEST(EventSelection, ATypeIsAppliedOnlyWhereTheModeOffersIt) {
  SelectionRig rig;
  EventSetup* s = rig.setup();
  ASSERT_EQ(rig.link.event_setup_select_mode(s, 1), ZARN_OK);
  // The table is indexed by mode, then type. A type the mode does not offer still answers ZARN_OK
  // with available at 0, so callers have to look at both the code and the output.
  rig.tables().option_available[1][3] = 1;
  rig.tables().option_available[1][9] = 1;
  rig.tables().option_available[0][2] = 1;  // another mode's offer
  int32_t available = -1;
  ASSERT_EQ(rig.type(3, &available), ZARN_OK);
  EXPECT_EQ(available, 1);
  EXPECT_EQ(s->type, 3);
  ASSERT_EQ(rig.type(2, &available), ZARN_OK);
  EXPECT_EQ(available, 0);
  EXPECT_EQ(s->type, 3);  // not offered: nothing applied
  struct Refused {
    int32_t type;
    int code;
  };
  // Type 9 is refused although its availability word was set above, so that word alone is not
  // enough. Type 67 is one past the last type, and each refusal clears available and keeps type 3.
  for (const Refused& c : {Refused{9, ZARN_ENOTSUP}, Refused{67, ZARN_ENOTSUP}, Refused{-1, ZARN_ENOTSUP}}) {
    available = -1;
    EXPECT_EQ(rig.type(c.type, &available), c.code) << c.type;
    EXPECT_EQ(available, 0) << c.type;
    EXPECT_EQ(s->type, 3) << c.type;
  }
  ASSERT_EQ(rig.type(66, &available), ZARN_OK);  // the last type, not offered
  EXPECT_EQ(available, 0);
  s->mode = 3;
  EXPECT_EQ(rig.type(3, &available), ZARN_ENOTSUP);
}

TEST(EventSelection, ASlotMatchesWhenItsValueWordIsTheSelectedType) {
  SelectionRig rig;
  EventSetup* s = rig.setup();
  ASSERT_EQ(rig.link.event_setup_select_mode(s, 0), ZARN_OK);
  rig.tables().option_available[0][3] = 1;
  int32_t out = 0;
  ASSERT_EQ(rig.type(3, &out), ZARN_OK);
  // Slot 13 holds 3, equal to the selected type, so it matches. Slot 2 holds 1 and does not match,
  // yet it still becomes the selected slot. Slots 14 and -1 are refused and leave the selection at
  // 2.
  rig.tables().option_values[13] = 3;
  rig.tables().option_values[2] = 1;
  int32_t match = -1;
  ASSERT_EQ(rig.link.event_setup_select_slot(s, 13, &match), ZARN_OK);
  EXPECT_EQ(match, 1);
  EXPECT_EQ(s->slot, 13);
  ASSERT_EQ(rig.link.event_setup_select_slot(s, 2, &match), ZARN_OK);
  EXPECT_EQ(match, 0);
  EXPECT_EQ(s->slot, 2);
  EXPECT_EQ(rig.link.event_setup_select_slot(s, 14, &match), ZARN_ENOTSUP);
  EXPECT_EQ(rig.link.event_setup_select_slot(s, -1, &match), ZARN_ENOTSUP);
  EXPECT_EQ(s->slot, 2);
  // Slots 4 and 5 seat one extra rider outside mode 2.
  ASSERT_EQ(rig.link.event_setup_select_slot(s, 4, &match), ZARN_OK);
  // Mode 0 has a base of one rider, so the extra one brings the total to 1 + 1 = 2.
  EXPECT_EQ(s->extra, 1);
  EXPECT_EQ(s->total, 2);
}

TEST(EventSelection, ACountAboveTheLimitIsKeptAndAnswered34) {
  SelectionRig rig;
  EventSetup* s = rig.setup();
  ASSERT_EQ(rig.link.event_setup_select_mode(s, 1), ZARN_OK);
  // Limits are indexed by mode, then type, and the type is still 0 here. A count of 3 fits and
  // seats 1 + 3 = 4 riders. A count of 4 is stored but answered with ZARN_ERANGE, and the total
  // stays at 4 instead of rising to 5.
  rig.tables().option_limits[1][0] = 3;
  ASSERT_EQ(rig.link.event_setup_set_count(s, 3), ZARN_OK);
  EXPECT_EQ(s->count, 3);
  EXPECT_EQ(s->extra, 3);
  EXPECT_EQ(s->total, 4);
  EXPECT_EQ(rig.link.event_setup_set_count(s, 4), ZARN_ERANGE);
  EXPECT_EQ(s->count, 4);  // kept all the same
  EXPECT_EQ(s->total, 4);  // the riders seated stay within the limit
  rig.tables().option_limits[1][2] = 9;
  s->type = 2;
  ASSERT_EQ(rig.link.event_setup_set_count(s, 4), ZARN_OK);  // the limit of the selected type
  s->type = 7;
  EXPECT_EQ(rig.link.event_setup_set_count(s, 1), ZARN_ENOTSUP);
  // The type goes back to a valid one so that mode 3 is the sole reason for the last refusal.
  s->type = 0;
  s->mode = 3;
  EXPECT_EQ(rig.link.event_setup_set_count(s, 1), ZARN_ENOTSUP);
}

}  // namespace
