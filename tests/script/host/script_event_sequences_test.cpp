/*
 * Drives the end-of-event, award, release and secondary-jump sequences, and the native start of
 * slot 0, over a real script host whose surroundings are scripted. EventHost installs neighbour
 * tables whose lambdas find the fixture through the context pointer, and the derived hosts add
 * what one group of sequences needs. A sequence keeps its progress in a record that the caller
 * passes again: ZARN_EBUSY asks for another call, which the helpers end and jump make up to eight
 * times. The tests then read the slot rings, the record and the calls the lambdas noted.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "script/host/script_filter.h"
#include "script/host/script_host.h"
#include "script/host/script_host_commands.h"
#include "script/host/script_sequences.h"

namespace {

// A host open with its command slots and linked from a gameplay context whose race
// session holds up to six riders; everything the sequences read of the event, the riders,
// the roster, the profile and the game sound is the fixture's.
struct EventHost {
  // The host and the tables below are members because gameplay and the installed neighbours hold
  // their addresses until the destructor runs.
  ScriptHost host;
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext{}};
  // Serves only as a non-null address for the view, the session state and the profile; the lambdas
  // ignore what those point to and answer from the fixture.
  uint64_t view = 0;
  // Riders are addresses in this block; rider k is session index k.
  char rider_block[6] = {};
  ScriptRiderFacts riders[6] = {};
  int32_t characters[6] = {0, 1, 2, 3, 4, 5};  // profile character of character slot k
  int32_t classes[10] = {};
  ScriptEventFacts facts = {};
  ScriptAwardFacts award = {0, 0, 0, 0, 0, 30};
  // Indexed by profile character, then variant. The award lambda reads and writes it, so a test
  // can preset a word and look at it afterwards.
  uint32_t words[10][3] = {};
  // 3 has bits 0 and 1 set, so sections 0 and 1 are present; a value of 2 takes section 0 away and
  // a value of 1 takes section 1 away.
  uint32_t sections = 3;  // bits of the sections present
  int course_flags = 0;
  std::vector<std::vector<int32_t>> starts;  // slot, fade, bind
  std::vector<const void*> requesters;
  std::vector<StepResult> requests;  // answered in turn; then done
  std::vector<int32_t> request_values;
  int quiesce_waits = 0;
  std::vector<const void*> quiesced;
  ScriptSequenceNeighbours table = {};
  ScriptHostNeighbours host_table = {};
  const ScriptSequenceNeighbours* before = nullptr;
  const ScriptHostNeighbours* host_before = nullptr;

  // Opens the host and its slots by hand, fills the session with one human among three riders, and
  // then installs the two tables. Both tables start as copies of the unbuilt ones, so an entry
  // that is not replaced here keeps its unbuilt answer.
  EventHost() {
    script_host_init(&host);
    host.open = 1;
    host.slots.host_open = 1;
    EXPECT_EQ(script_host_slots_init(&host.slots), 0);
    host.slots_open = 1;
    host.gameplay = gameplay.get();
    host.gameplay_enabled = 1;
    gameplay->script_host = &host;
    gameplay->view = &view;
    gameplay->mode = 1;
    RaceSession& s = gameplay->session;
    s.initialised = 1;
    // A rider's facts lead back to its session index, which is the number the tests expect in a
    // command's cast.
    for (int32_t k = 0; k < 6; ++k) riders[k].index = k;
    facts.kind = 1;
    facts.mode_first = 1;
    facts.mode_second = 1;
    // -1 means that no rider is chosen; a test sets the places it needs.
    facts.chosen[0] = facts.chosen[1] = facts.chosen[2] = -1;
    facts.event_index = 4;
    // event_index 4 picks this element, so the award cases change the entry by writing
    // event_entries[4].
    facts.event_entries[4] = 1;
    humans(1);
    table = *script_sequence_neighbours_unbuilt();
    table.context = this;
    // Only notes the slot and the two flags. Nothing is presented, which lets a test count the
    // starts and check their arguments.
    table.player_command_start = [](void* c, ScriptHost*, uint32_t slot, int32_t fade, int32_t bind,
                                    ScriptFrameContext*, int32_t*) {
      ((EventHost*)c)->starts.push_back({(int32_t)slot, fade, bind});
      return 0;
    };
    table.secondary_prefetch = [](void*, ScriptHost*, ScriptFrameContext*, uint32_t, int32_t) { return 0; };
    table.has_section = [](void* c, GameplayContext*, uint32_t section, int32_t* present) {
      *present = (((EventHost*)c)->sections >> section) & 1u;
      return 0;
    };
    table.event_facts = [](void* c, GameplayContext*, ScriptEventFacts* out) {
      *out = ((EventHost*)c)->facts;
      return 0;
    };
    // The distance from rider_block is the rider's index, so this holds only for pointers made by
    // rider().
    table.rider_facts = [](void* c, const Rider* r, ScriptRiderFacts* out) {
      EventHost* h = (EventHost*)c;
      *out = h->riders[(const char*)r - h->rider_block];
      return 0;
    };
    // classes has ten elements and the index is not checked here. The sequence has to turn down a
    // character above 9 before it asks, which the refusal with character 10 covers.
    table.character_class = [](void* c, GameplayContext*, int32_t character, int32_t* byte) {
      *byte = ((EventHost*)c)->classes[character];
      return 0;
    };
    table.award_facts = [](void* c, GameplayContext*, ScriptAwardFacts* out) {
      *out = ((EventHost*)c)->award;
      return 0;
    };
    // One entry serves both directions: with store set the word is kept, otherwise it is handed
    // out.
    table.award_word = [](void* c, GameplayContext*, int32_t character, int32_t variant, uint32_t* word,
                          int32_t store) {
      uint32_t& w = ((EventHost*)c)->words[character][variant];
      if (store) w = *word;
      else *word = w;
      return 0;
    };
    table.course_presentation_set = [](void* c, GameplayContext*) {
      ((EventHost*)c)->course_flags++;
      return 0;
    };
    // Plays back the scripted answers one per call. An empty list answers done, so a test that
    // scripts nothing sees the sequence finish on its first request. Values run out separately
    // from results and then read as 0.
    table.sound_request = [](void* c, AudioServices*, const void* requester, uint32_t kind, int32_t* value,
                             StepResult* result) {
      EventHost* h = (EventHost*)c;
      EXPECT_EQ(kind, 20u);
      // The requester's address is kept so that a test can show that the record itself holds the
      // sound request.
      h->requesters.push_back(requester);
      *value = 0;
      // The fields are done, error, error2 and clean, so this answer is done without an error and
      // clean.
      if (h->requests.empty()) {
        *result = StepResult{1, 0, 0, 1};
        return 0;
      }
      *result = h->requests.front();
      h->requests.erase(h->requests.begin());
      if (!h->request_values.empty()) {
        *value = h->request_values.front();
        h->request_values.erase(h->request_values.begin());
      }
      return 0;
    };
    // Each call is noted, a waiting one too: with quiesce_waits at 1 a release that gets through
    // leaves two entries in quiesced.
    table.sound_quiesce = [](void* c, AudioServices*, const void* requester, StepResult* result) {
      EventHost* h = (EventHost*)c;
      h->quiesced.push_back(requester);
      *result = StepResult{};
      if (h->quiesce_waits > 0) {
        h->quiesce_waits--;
        return (int)ZARN_EBUSY;
      }
      *result = StepResult{1, 0, 0, 1};
      return 0;
    };
    before = script_sequence_neighbours_install(&table);
    host_table = *script_host_neighbours_unbuilt();
    host_table.context = this;
    // The character slot is the session index as well, so characters[k] belongs to rider k in all
    // these tests.
    host_table.rider_slot = [](void* c, const Rider* r, int32_t* out) {
      *out = (int32_t)((const char*)r - ((EventHost*)c)->rider_block);
      return 0;
    };
    host_table.profile_slot_character = [](void* c, void*, void*, uint32_t slot, int32_t* out) {
      *out = ((EventHost*)c)->characters[slot];
      return 0;
    };
    host_before = script_host_neighbours_install(&host_table);
    // The game data records the character lookups read; their content is the fixture's.
    gameplay->session_state = &view;
    gameplay->profile = &view;
  }
  // Puts back what the constructor found. Hosts may therefore nest, as long as the inner one goes
  // first; while it lives, its tables answer and not those of the outer host.
  ~EventHost() {
    script_sequence_neighbours_install(before);
    script_host_neighbours_install(host_before);
  }
  Rider* rider(int32_t k) { return (Rider*)&rider_block[k]; }
  // Riders 0..count-1 are in the session, the first humans of them human.
  void humans(int32_t count, int32_t riders_in_session = 3) {
    RaceSession& s = gameplay->session;
    s.rider_count = riders_in_session;
    // All six places are rewritten, so calling this again with fewer riders or humans leaves
    // nothing of the earlier setup.
    for (int32_t k = 0; k < 6; ++k) {
      s.riders[k] = k < riders_in_session ? rider(k) : nullptr;
      riders[k].human = k < count;
    }
    s.human_count = count;
    // Only two human places are filled. The refusals for three humans raise human_count directly
    // instead of calling this.
    for (int32_t k = 0; k < 2; ++k) s.humans[k] = k < count ? rider(k) : nullptr;
  }
  ScriptHostSlot& slot(uint32_t i) { return host.slots.slots[i]; }
  // A slot's commands as number, flags pairs.
  std::vector<int32_t> ring(uint32_t i) {
    std::vector<int32_t> out;
    for (uint32_t k = 0; k < script_host_ring_count(&slot(i).ring); ++k) {
      out.push_back(script_host_ring_at(&slot(i).ring, k)->number);
      out.push_back((int32_t)script_host_ring_at(&slot(i).ring, k)->flags);
    }
    return out;
  }
  // Runs the end-of-event sequence until it stops at slot 0's step (no filter table: 120)
  // or finishes.
  int end(ScriptEventEndRecord* r) {
    // The limit of eight calls makes a sequence that stays busy come back as ZARN_EBUSY instead of
    // hanging the test.
    int rc = ZARN_EBUSY;
    for (int i = 0; i < 8 && rc == ZARN_EBUSY; ++i) rc = script_host_event_end_sequence(gameplay.get(), &host, r);
    return rc;
  }
};

// Without a filter table the slot step that follows the pushes reports 120; the pushed
// commands stay in the ring.
constexpr int kStepWithoutFilter = ZARN_ENODATA;

// Rider 0 is slow throughout and rider 1 carries the case's velocity, so one fast human is enough
// to hold the show back. The length of the vector counts: 200 and 200 give about 283, which is too
// fast, while 277 still shows, so the limit lies between the two.
TEST(ScriptEventEndSequence, TheSpeedGateOfTheHumanRiders) {
  struct Case {
    float velocity[4];
    int32_t demo;
    bool shows;
  };
  const Case cases[] = {
      {{300.0f, 0.0f, 0.0f, 0.0f}, 0, false},
      {{0.0f, 0.0f, 0.0f, 300.0f}, 0, false},  // all four components count
      {{200.0f, 200.0f, 0.0f, 0.0f}, 0, false},
      {{277.0f, 0.0f, 0.0f, 0.0f}, 0, true},
      {{200.0f, 0.0f, 0.0f, 0.0f}, 0, true},
      {{300.0f, 0.0f, 0.0f, 0.0f}, 1, true},  // a demo shows at any speed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.velocity[0] << " " << c.velocity[3] << " demo " << c.demo);
    EventHost s;
    s.facts.demo = c.demo;
    s.humans(2);
    s.riders[0].velocity[0] = 10.0f;
    for (int k = 0; k < 4; ++k) s.riders[1].velocity[k] = c.velocity[k];
    ScriptEventEndRecord record = {};
    const int rc = s.end(&record);
    if (!c.shows) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(record.finished, 1);
      EXPECT_EQ(record.started, 0);
      EXPECT_TRUE(s.ring(0).empty()) << "nothing is shown";
      // Deciding to show nothing also finishes the record, so a further call does not measure the
      // speed again.
      EXPECT_EQ(script_host_event_end_sequence(s.gameplay.get(), &s.host, &record), ZARN_EALREADY);
    } else {
      EXPECT_EQ(rc, kStepWithoutFilter);
      EXPECT_EQ(record.finished, 0);
      EXPECT_EQ(record.started, 1);
      EXPECT_FALSE(s.ring(0).empty());
    }
  }
}

// The cases give an order of precedence. A third chosen rider decides alone: 8 if human, 6 if not.
// Without one, the first chosen must be a human of the session, or the command is 6. Then a human
// second gives 7, and otherwise the class byte picks 9 or 10: bytes 10, 15, 20 and 28 give 10,
// while 9 and 21 give 9.
TEST(ScriptEventEndSequence, TheChosenRidersAndTheClassChooseTheCommand) {
  struct Case {
    const char* what;
    int32_t chosen[3];
    int32_t humans;  // riders 0..humans-1 are human
    int32_t class_byte;  // of rider 0's character
    int32_t command;
  };
  const Case cases[] = {
      {"third chosen is human", {0, 1, 1}, 2, 0, 8},
      {"third chosen is a computer rider", {2, 0, 2}, 1, 0, 6},
      {"first chosen absent", {-1, 0, -1}, 1, 0, 6},
      {"first chosen outside the session", {5, 0, -1}, 1, 0, 6},
      {"first chosen at the rider count", {3, 0, -1}, 1, 0, 6},
      {"first chosen not human", {2, 0, -1}, 1, 10, 6},
      {"second chosen human", {0, 1, -1}, 2, 0, 7},
      {"first alone, class byte 9", {0, -1, -1}, 1, 9, 9},
      {"first alone, class byte 10", {0, -1, -1}, 1, 10, 10},
      {"first alone, class byte 20", {0, -1, -1}, 1, 20, 10},
      {"first alone, class byte 21", {0, -1, -1}, 1, 21, 9},
      {"first alone, class byte 28", {0, -1, -1}, 1, 28, 10},
      {"second not human, class byte 15", {0, 2, -1}, 1, 15, 10},
      {"class 1 ignores the class byte", {0, 1, -1}, 2, 15, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventHost s;
    s.humans(c.humans);
    for (int k = 0; k < 3; ++k) s.facts.chosen[k] = c.chosen[k];
    // The class byte is looked up by profile character and not by rider, hence the step through
    // characters.
    s.classes[s.characters[0]] = c.class_byte;
    // Kind 5 keeps the award commands out of the ring, so the chosen command is the only one in
    // it.
    s.facts.kind = 5;  // no award
    ScriptEventEndRecord record = {};
    EXPECT_EQ(s.end(&record), kStepWithoutFilter);
    EXPECT_EQ(s.ring(0), (std::vector<int32_t>{c.command, 1}));
    const ScriptCommand* k = script_host_ring_at(&s.slot(0).ring, 0);
    for (int i = 0; i < 3; ++i) {
      // The session has riders 0 to 2. A chosen index of 5, or 3 at the count itself, reaches the
      // cast as -1: the choice {5, 0, -1} becomes the cast {-1, 0, -1}.
      const int32_t want = c.chosen[i] >= 0 && c.chosen[i] < 3 ? c.chosen[i] : -1;
      EXPECT_EQ(k->cast[i], want) << "cast " << i;
    }
  }
}

// Two moments of decision are told apart by what happens to a command left in slot 0. The
// mode-flag case stops before the slot is touched, and the others first run the slot to idle and
// then find nothing to push.
TEST(ScriptEventEndSequence, WhatDecidesThatNothingIsShown) {
  struct Case {
    const char* what;
    void (*setup)(EventHost*);
    bool at_once;  // decided at state 0, before slot 0 is run to idle
  };
  const Case cases[] = {
      {"kind 1, first mode flag without the second", [](EventHost* s) { s->facts.mode_second = 0; }, true},
      {"kind 4 shows no riders", [](EventHost* s) { s->facts.kind = 4; }, false},
      {"the byte after the kind is set", [](EventHost* s) { s->facts.kind_byte = 1; }, false},
      {"first mode flag clear", [](EventHost* s) { s->facts.mode_first = 0; }, false},
      {"mode word 2", [](EventHost* s) { s->gameplay->mode = 2; }, false},
      {"every human's character shown three times", [](EventHost* s) { s->facts.shown[0] = 3; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventHost s;
    s.facts.chosen[0] = 0;
    s.classes[0] = 15;  // and no award
    c.setup(&s);
    // The marker command: it is still in the ring when the decision fell at once and is gone when
    // the slot was run to idle.
    script_host_ring_push(&s.slot(0).ring, 3, 0, nullptr);
    ScriptEventEndRecord record = {};
    EXPECT_EQ(s.end(&record), 0);
    EXPECT_EQ(record.finished, 1);
    EXPECT_EQ(record.state, 0);
    EXPECT_EQ(record.host, nullptr) << "a finished record keeps nothing";
    EXPECT_EQ(s.ring(0), c.at_once ? (std::vector<int32_t>{3, 0}) : std::vector<int32_t>{});
  }
  // A human shown fewer than three times is enough.
  EventHost s;
  s.humans(2);
  s.facts.chosen[0] = 0;
  s.facts.shown[0] = 3;
  s.facts.shown[1] = 2;
  s.facts.kind = 5;
  ScriptEventEndRecord record = {};
  EXPECT_EQ(s.end(&record), kStepWithoutFilter);
  EXPECT_EQ(s.ring(0), (std::vector<int32_t>{9, 1})) << "rider 1's character is shown";
}

// The word of a character and variant remembers awards by bit. In these cases the bit that gets
// set is the entry for kind 1 and the entry plus 3 for kind 0, so entry 2 of kind 0 sets bit 5. A
// second bit, 10 for kind 1 with entry 1 and 6 for kind 0 with entry 0, blocks the award just as
// well.
TEST(ScriptEventEndSequence, TheAwardIsShownOncePerCharacter) {
  struct Case {
    const char* what;
    int32_t kind, entry;
    uint32_t word;
    int32_t class_byte;
    bool pushed;
    uint32_t word_after;
  };
  const Case cases[] = {
      {"kind 1, entry 1: bit 1 set", 1, 1, 0, 0, true, 1u << 1},
      {"kind 0, entry 1: bit 4 set", 0, 1, 0, 0, true, 1u << 4},
      {"kind 0, entry 2, class byte 21", 0, 2, 0, 21, true, 1u << 5},
      {"bit A already set", 1, 1, 1u << 1, 0, false, 1u << 1},
      {"bit B of kind 1 set", 1, 1, 1u << 10, 0, false, 1u << 10},
      {"bit B of kind 0 set", 0, 0, 1u << 6, 0, false, 1u << 6},
      {"class byte 10", 1, 1, 0, 10, false, 0},
      {"class byte 20", 1, 1, 0, 20, false, 0},
      {"entry 3 counts no bit", 1, 3, 0xFFFFFFFFu, 0, true, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventHost s;
    s.facts.kind = c.kind;
    s.facts.shown[0] = 3;  // no rider show: only the award
    s.facts.event_entries[4] = c.entry;
    s.award = {2, 1, 0, 3, 6, 30};  // class word 3: variant 1
    // Character 6 and variant 1 follow from the award facts above, so this is the word that the
    // sequence has to test.
    s.words[6][1] = c.word;
    s.classes[6] = c.class_byte;
    RaceSession& r = s.gameplay->session;
    // One opponent, rider 2, supplies the cast of both award commands.
    r.opponent_count = 1;
    r.opponents[0] = s.rider(2);
    ScriptEventEndRecord record = {};
    // A pushed award makes the sequence go on to step slot 0, which stops for want of a filter
    // table. Without a push there is nothing to step and it ends with 0.
    EXPECT_EQ(s.end(&record), c.pushed ? kStepWithoutFilter : 0);
    EXPECT_EQ(s.ring(0), c.pushed ? (std::vector<int32_t>{24, 1, 25, 3}) : std::vector<int32_t>{});
    if (c.pushed) {
      EXPECT_EQ(script_host_ring_at(&s.slot(0).ring, 0)->cast[0], 2);
      EXPECT_EQ(script_host_ring_at(&s.slot(0).ring, 1)->cast[0], 2);
      EXPECT_EQ(script_host_ring_at(&s.slot(0).ring, 1)->cast[1], -1);
    }
    // A refused award leaves its word as it was. Entry 3 has no bit, so a word of all ones neither
    // blocks it nor changes.
    EXPECT_EQ(s.words[6][1], c.word_after);
  }
  // The cast comes from the third rider list without a second one; the variant is 2 for
  // an empty character slot; kinds 4 and above show no award.
  EventHost s;
  s.facts.shown[0] = 3;
  s.award = {0, 3, 1, 1, 7, 30};
  RaceSession& r = s.gameplay->session;
  r.event_rider_count = 1;
  r.event_riders[0] = s.rider(1);
  ScriptEventEndRecord record = {};
  EXPECT_EQ(s.end(&record), kStepWithoutFilter);
  EXPECT_EQ(script_host_ring_at(&s.slot(0).ring, 0)->cast[0], 1);
  // Kind 1 and entry 1 are the fixture's defaults, so bit 1 is set here too, this time in the word
  // of variant 2.
  EXPECT_EQ(s.words[7][2], 1u << 1);
  EventHost k;
  k.facts.kind = 4;
  k.facts.mode_first = 0;
  ScriptEventEndRecord idle = {};
  EXPECT_EQ(k.end(&idle), 0);
  EXPECT_TRUE(k.ring(0).empty());
}

// Each case spoils one thing in a setup that would otherwise show something. The busy cases go
// through all eight calls of end, so they also show that repeating does not get past the obstacle.
TEST(ScriptEventEndSequence, Refusals) {
  struct Case {
    const char* what;
    void (*setup)(EventHost*, ScriptEventEndRecord*);
    int code;
  };
  const Case cases[] = {
      {"finished", [](EventHost*, ScriptEventEndRecord* r) { r->finished = 1; }, ZARN_EALREADY},
      {"another host's record",
       [](EventHost*, ScriptEventEndRecord* r) {
         // Static, because the record still holds this address after the lambda has returned.
         static ScriptHost other;
         r->state = 2;
         r->host = &other;
       },
       ZARN_EBUSY},
      {"gameplay not enabled", [](EventHost* s, ScriptEventEndRecord*) { s->host.gameplay_enabled = 0; }, ZARN_EBUSY},
      {"slot 0 ending", [](EventHost* s, ScriptEventEndRecord*) { s->slot(0).end_phase = 2; }, ZARN_EBUSY},
      {"slot 0 not linked", [](EventHost* s, ScriptEventEndRecord*) { s->slot(0).host = nullptr; }, ZARN_EINVAL},
      {"three humans", [](EventHost* s, ScriptEventEndRecord*) { s->gameplay->session.human_count = 3; }, ZARN_ERANGE},
      {"six opponents", [](EventHost* s, ScriptEventEndRecord*) { s->gameplay->session.opponent_count = 6; },
       ZARN_ERANGE},
      {"seven riders", [](EventHost* s, ScriptEventEndRecord*) { s->gameplay->session.rider_count = 7; }, ZARN_ERANGE},
      {"no section 0", [](EventHost* s, ScriptEventEndRecord*) { s->sections = 2; }, ZARN_ENODATA},
      {"no section 1", [](EventHost* s, ScriptEventEndRecord*) { s->sections = 1; }, ZARN_ENODATA},
      {"a human without its rider", [](EventHost* s, ScriptEventEndRecord*) { s->gameplay->session.humans[0] = nullptr; },
       ZARN_ENODATA},
      {"a character above 9", [](EventHost* s, ScriptEventEndRecord*) { s->characters[0] = 10; }, ZARN_ERANGE},
      {"a chosen rider missing",
       [](EventHost* s, ScriptEventEndRecord*) {
         // Index 2 is below the rider count of 3, so the choice itself is valid and only the
         // missing pointer is refused. An index outside the count would become -1 instead.
         s->facts.chosen[1] = 2;
         s->gameplay->session.riders[2] = nullptr;
       },
       ZARN_ENODATA},
      {"no result slot", [](EventHost* s, ScriptEventEndRecord*) { s->award.result_slot = -1; }, ZARN_ENOTSUP},
      {"result slot 6", [](EventHost* s, ScriptEventEndRecord*) { s->award.result_slot = 6; }, ZARN_ENOTSUP},
      {"character slot 6", [](EventHost* s, ScriptEventEndRecord*) { s->award.character_slot = 6; }, ZARN_ERANGE},
      {"profile character 10", [](EventHost* s, ScriptEventEndRecord*) { s->award.character = 10; }, ZARN_ENODATA},
      {"layout 29", [](EventHost* s, ScriptEventEndRecord*) { s->award.layout = 29; }, ZARN_ENODATA},
      {"event index 23", [](EventHost* s, ScriptEventEndRecord*) { s->facts.event_index = 23; }, ZARN_ERANGE},
      {"award rider outside the session",
       [](EventHost* s, ScriptEventEndRecord*) {
         // The address belongs to the fixture's block, but the session lists only riders 0 to 2,
         // so rider 4 has no index there.
         s->gameplay->session.opponent_count = 1;
         s->gameplay->session.opponents[0] = s->rider(4);
       },
       ZARN_ERANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventHost s;
    s.facts.chosen[0] = 0;
    ScriptEventEndRecord record = {};
    c.setup(&s, &record);
    EXPECT_EQ(s.end(&record), c.code);
  }
  EventHost s;
  ScriptEventEndRecord record = {};
  EXPECT_EQ(script_host_event_end_sequence(nullptr, &s.host, &record), ZARN_EINVAL);
  EXPECT_EQ(script_host_event_end_sequence(s.gameplay.get(), &s.host, nullptr), ZARN_EINVAL);
}

// With kind 4 and the first mode flag clear there is neither a rider show nor an award, so the
// sequence does its work on slot 0 and ends without a push.
TEST(ScriptEventEndSequence, AnEmptyRingFinishesAfterSlotZeroRan) {
  EventHost s;
  s.facts.kind = 4;
  s.facts.mode_first = 0;
  // A command left in slot 0 is retired when the sequence runs the slot to idle.
  script_host_ring_push(&s.slot(0).ring, 3, 0, nullptr);
  ScriptEventEndRecord record = {};
  EXPECT_EQ(s.end(&record), 0);
  EXPECT_EQ(record.finished, 1);
  EXPECT_TRUE(s.ring(0).empty());
  EXPECT_EQ(script_host_event_end_sequence(s.gameplay.get(), &s.host, &record), ZARN_EALREADY)
      << "a finished record is not run twice";
}

// The award needs slot 1 ready to present what it pushes: a movie loading at its head.
struct AwardHost : EventHost {
  // The filter table and the master table point at these members, so they have to stay in place
  // while a sequence runs.
  ScriptFilterGroup groups[29] = {};
  uint8_t record[SCRIPT_FILTER_RECORD_BYTES] = {};
  ScriptMasterEntry entries[1] = {{0, 5, nullptr}};
  std::unique_ptr<GameModule> module{new GameModule{}};
  // Gives each group the same single filter record, and the master table one entry, so a choice
  // made now can only come out as master 0.
  AwardHost() {
    for (ScriptFilterGroup& g : groups) g = {1, record};  // master 0 for any cast
    host.filter.table.groups = groups;
    host.filter.table.count = 29;
    host.master.entries = entries;
    host.master.count = 1;
    // A fixed seed keeps the choices the same from run to run.
    random_seed(&module->random, 3);
    gameplay->module = module.get();
    // Movie 29 is put at the head with a handle and phase 1, which is the loading movie the
    // sequence waits behind. Its commands land after it, from position 1 on.
    script_host_ring_push(&slot(1).ring, 29, 3, nullptr);
    script_host_ring_at(&slot(1).ring, 0)->handle = 0;
    slot(1).command_phase = 1;
  }
  // The tables and the module are destroyed before the base class and its host, so the host and
  // gameplay must let go of them here.
  ~AwardHost() {
    gameplay->module = nullptr;
    host.filter.table.groups = nullptr;
    host.filter.table.count = 0;
    host.master.entries = nullptr;
    host.master.count = 0;
  }
  // Slot 1's commands after the movie: number, flags, master.
  std::vector<int32_t> pushed() {
    std::vector<int32_t> out;
    for (uint32_t k = 1; k < script_host_ring_count(&slot(1).ring); ++k) {
      const ScriptCommand* c = script_host_ring_at(&slot(1).ring, k);
      out.insert(out.end(), {c->number, (int32_t)c->flags, c->master});
    }
    return out;
  }
};

// Variant 1 pushes 18, 19 and then 21 for two humans or 20 for one; variant 0 pushes 12, 13 and
// then 15 or 14. Mode 0 leaves out the first command, so variant 0 with one human gives just 13
// and 14. A master of 0 marks a command whose master was chosen at the push, and -1 one left for
// later.
TEST(ScriptAwardSequence, PushesByVariantModeAndHumans) {
  struct Case {
    uint32_t variant, mode;
    int32_t humans;
    std::vector<int32_t> pushed;  // number, flags, master (chosen now) or -1
  };
  const Case cases[] = {
      {1, 1, 2, {18, 1, 0, 19, 0, -1, 21, 8, -1}},
      {1, 1, 1, {18, 1, 0, 19, 0, -1, 20, 8, -1}},
      {0, 1, 2, {12, 1, 0, 13, 0, 0, 15, 8, -1}},
      {0, 1, 1, {12, 1, 0, 13, 0, 0, 14, 8, 0}},
      {1, 0, 2, {19, 0, -1, 21, 8, -1}},
      {0, 0, 1, {13, 0, 0, 14, 8, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "variant " << c.variant << " mode " << c.mode << " humans " << c.humans);
    AwardHost s;
    s.humans(c.humans);
    ScriptSequenceRecord record = {};
    int32_t done = 0;
    EXPECT_EQ(script_host_award_sequence(s.gameplay.get(), &s.host, &record, c.variant, c.mode, &done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(s.pushed(), c.pushed);
    EXPECT_EQ(s.course_flags, c.variant == 0 ? 1 : 0) << "the course presentation flag, variant 0 only";
    // One start, of slot 1, without the fade flag and with the bind flag.
    EXPECT_EQ(s.starts, (std::vector<std::vector<int32_t>>{{1, 0, 1}}));
    EXPECT_EQ(s.requesters, (std::vector<const void*>{&record}));
    EXPECT_EQ(record.state, 0) << "a completed record is zeroed";
    EXPECT_EQ(record.host, nullptr);
    // The host's frame is set only while an operation runs; left behind, it would make the next
    // operation report that the host is busy.
    EXPECT_EQ(s.host.frame, nullptr);
  }
}

TEST(ScriptAwardSequence, TheSoundRequestDecidesTheEnd) {
  // Not done and clean with a value: wait; then done.
  AwardHost s;
  // Two answers that ask for a wait; the third call finds the list empty and is told that the
  // request is done, which makes three requests in all.
  s.requests = {StepResult{0, 0, 0, 1}, StepResult{0, 0, 0, 1}};
  s.request_values = {1, 1};
  ScriptSequenceRecord record = {};
  int32_t done = 0;
  EXPECT_EQ(script_host_award_sequence(s.gameplay.get(), &s.host, &record, 1, 0, &done), ZARN_EBUSY);
  EXPECT_EQ(script_host_award_sequence(s.gameplay.get(), &s.host, &record, 1, 0, &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(record.error, 0);
  EXPECT_EQ(s.pushed().size(), 6u) << "pushed once";
  EXPECT_EQ(s.starts.size(), 1u) << "started once";
  EXPECT_EQ(script_host_award_sequence(s.gameplay.get(), &s.host, &record, 1, 0, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(s.requesters.size(), 3u);

  // An answer that is neither done nor a valid wait ends the sequence with ZARN_EIO, and an error
  // in either error field is passed on as it is.
  struct Case {
    const char* what;
    StepResult answer;
    int32_t value;
    int code;
  };
  const Case cases[] = {
      {"not done, clean, value 0", {0, 0, 0, 1}, 0, ZARN_EIO},
      {"not done, not clean", {0, 0, 0, 0}, 1, ZARN_EIO},
      {"failed", {1, 34, 0, 0}, 0, 34},
      {"second error", {0, 0, 22, 0}, 1, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AwardHost k;
    // The second answer would let the sequence succeed if it asked again. A single requester after
    // two calls shows that the kept error stops it earlier.
    k.requests = {c.answer, StepResult{1, 0, 0, 1}};
    k.request_values = {c.value};
    ScriptSequenceRecord r = {};
    EXPECT_EQ(script_host_award_sequence(k.gameplay.get(), &k.host, &r, 0, 0, &done), c.code);
    EXPECT_EQ(script_host_award_sequence(k.gameplay.get(), &k.host, &r, 0, 0, &done), c.code) << "sticky";
    EXPECT_EQ(k.requesters.size(), 1u);
    EXPECT_EQ(done, 0);
    // The release quiesces the held request and runs slot 1 to idle for the record.
    StepResult out = {};
    EXPECT_EQ(script_host_sequence_release(&r, &out), 0);
    EXPECT_EQ(out.done, 1);
    // The code may come out in either error field, depending on which one the answer had set.
    EXPECT_EQ(out.error ? out.error : out.error2, c.code);
    EXPECT_EQ(k.quiesced, (std::vector<const void*>{&r}));
    EXPECT_TRUE(k.ring(1).empty()) << "slot 1 ran to idle";
    EXPECT_EQ(r.state, 0);
    EXPECT_EQ(r.host, nullptr);
  }
}

TEST(ScriptAwardSequence, Refusals) {
  struct Case {
    const char* what;
    void (*setup)(AwardHost*, ScriptSequenceRecord*);
    int code;
  };
  const Case cases[] = {
      {"session not ready", [](AwardHost* s, ScriptSequenceRecord*) { s->gameplay->session.initialised = 0; },
       ZARN_ENODATA},
      {"three humans", [](AwardHost* s, ScriptSequenceRecord*) { s->gameplay->session.human_count = 3; },
       ZARN_ENODATA},
      {"slot 1 stepping", [](AwardHost* s, ScriptSequenceRecord*) { s->slot(1).step_sub_phase = 2; }, ZARN_EBUSY},
      {"another host operation",
       [](AwardHost* s, ScriptSequenceRecord*) {
         // Static, since host.frame keeps the address after the lambda ends. Any frame already set
         // on the host counts as another operation.
         static ScriptFrameContext other;
         s->host.frame = &other;
       },
       ZARN_EBUSY},
      {"sticky error", [](AwardHost*, ScriptSequenceRecord* r) { r->error = 12; }, 12},
      {"slot 1 not linked", [](AwardHost* s, ScriptSequenceRecord*) { s->slot(1).host = nullptr; }, ZARN_EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AwardHost s;
    ScriptSequenceRecord record = {};
    c.setup(&s, &record);
    // Starts at 5 so that the 0 below proves that a refused call writes it.
    int32_t done = 5;
    EXPECT_EQ(script_host_award_sequence(s.gameplay.get(), &s.host, &record, 0, 1, &done), c.code);
    EXPECT_EQ(done, 0);
    EXPECT_TRUE(s.pushed().empty());
    // One case leaves a foreign frame on the host; it is taken off before the host goes.
    s.host.frame = nullptr;
  }
  AwardHost s;
  ScriptSequenceRecord record = {};
  int32_t done = 0;
  // Variant and mode each accept only 0 and 1, so 2 is the first value refused in either place.
  EXPECT_EQ(script_host_award_sequence(s.gameplay.get(), &s.host, &record, 2, 0, &done), ZARN_EINVAL);
  EXPECT_EQ(script_host_award_sequence(s.gameplay.get(), &s.host, &record, 0, 2, &done), ZARN_EINVAL);
}

// A record in state 0 holds nothing, so its release needs neither the host nor the sound: it hands
// out the stored error, reports not clean because of it, and zeroes the record.
TEST(ScriptSequenceRelease, AnIdleRecordIsDoneAtOnce) {
  ScriptSequenceRecord record = {};
  record.error2 = 34;
  StepResult out = {};
  EXPECT_EQ(script_host_sequence_release(&record, &out), 0);
  EXPECT_EQ(out.done, 1);
  EXPECT_EQ(out.error2, 34);
  EXPECT_EQ(out.clean, 0);
  EXPECT_EQ(record.error2, 0) << "zeroed";
  EXPECT_EQ(script_host_sequence_release(nullptr, &out), ZARN_EINVAL);
  // A quiesce that waits keeps the record stopping; another owner of slot 1 waits too.
  AwardHost s;
  s.quiesce_waits = 1;
  ScriptSequenceRecord held = {};
  // Built by hand as a record whose release has both a sound request to quiesce and slot 1 to run
  // to idle.
  held.state = 7;
  held.sub_state = 6;
  held.host = &s.host;
  held.gameplay = s.gameplay.get();
  // The first release is stopped by the waiting quiesce and marks the record as stopping, so that
  // the next call carries on with the stop.
  EXPECT_EQ(script_host_sequence_release(&held, &out), ZARN_EBUSY);
  EXPECT_EQ(held.stopping, 1);
  int other = 0;
  // The quiesce now succeeds, but slot 1 is running for someone else. The record must not claim
  // it, and the release stays busy.
  s.slot(1).owner = &other;
  s.slot(1).run_state = 1;
  EXPECT_EQ(script_host_sequence_release(&held, &out), ZARN_EBUSY);
  EXPECT_EQ(held.claimed, 0);
  EXPECT_EQ(s.quiesced.size(), 2u) << "the quiesce is not run again once done";
  // With the slot free again the third release goes through, and quiesced still has the two
  // entries of the earlier calls.
  s.slot(1).owner = nullptr;
  s.slot(1).run_state = 0;
  EXPECT_EQ(script_host_sequence_release(&held, &out), 0);
  EXPECT_EQ(out.done, 1);
  EXPECT_EQ(s.quiesced.size(), 2u);
}

}  // namespace

namespace {

// Slot 1 holding the given commands (flags 0, nothing started); groups all empty so that
// a start passes every command 0..28 over.
struct JumpHost : EventHost {
  // Zeroed groups hold no filter record, so a start finds no master for a command and moves on to
  // the next one.
  ScriptFilterGroup groups[29] = {};
  ScriptFrameContext frame = {};
  // The commands go into slot 1 with flags 0 and without a handle, so none of them counts as
  // started until a test sets one up.
  JumpHost(std::initializer_list<int32_t> commands) {
    gameplay->ready = 1;
    host.filter.table.groups = groups;
    host.filter.table.count = 29;
    for (int32_t c : commands) script_host_ring_push(&slot(1).ring, c, 0, nullptr);
    frame.session = &gameplay->session;
  }
  // groups belongs to this class and is gone before the base destructor runs, so the host's
  // pointer to it is cleared first.
  ~JumpHost() {
    host.filter.table.groups = nullptr;
    host.filter.table.count = 0;
  }
  std::vector<int32_t> numbers() {
    std::vector<int32_t> out;
    for (uint32_t k = 0; k < script_host_ring_count(&slot(1).ring); ++k) {
      out.push_back(script_host_ring_at(&slot(1).ring, k)->number);
    }
    return out;
  }
  // Repeats a busy jump with the same record, again at most eight times. A test that wants the
  // answer of one call uses script_host_secondary_jump itself.
  int jump(ScriptJumpRecord* r) {
    int rc = ZARN_EBUSY;
    for (int i = 0; i < 8 && rc == ZARN_EBUSY; ++i) rc = script_host_secondary_jump(&host, &frame, r);
    return rc;
  }
};

// The target is the base plus a distance given by the head: 3 for 12 and 18, 2 for 13 and 19, 1
// for 14 and 20. What lies before the target is retired, so head 13 takes itself and command 1
// away. Head 14 with skip target 3 is raised from 1 to 3, and head 12 from base 2 reaches 5, the
// ring's length, which empties the slot.
TEST(ScriptSecondaryJump, TheHeadCommandNamesHowFarToJump) {
  struct Case {
    int32_t head;
    int32_t base, skip_target;
    std::vector<int32_t> left;  // slot 1's commands after the jump
  };
  const Case cases[] = {
      {16, 0, -1, {16, 1, 2, 3, 4}},  // 15..17 do not jump
      {15, 0, -1, {15, 1, 2, 3, 4}},
      {17, 0, -1, {17, 1, 2, 3, 4}},
      {11, 0, -1, {11, 1, 2, 3, 4}},
      {21, 0, -1, {21, 1, 2, 3, 4}},
      {29, 0, -1, {29, 1, 2, 3, 4}},  // a movie counts as 28
      {12, 0, -1, {3, 4}},
      {13, 0, -1, {2, 3, 4}},
      {14, 0, -1, {1, 2, 3, 4}},
      {18, 0, -1, {3, 4}},
      {19, 0, -1, {2, 3, 4}},
      {20, 0, -1, {1, 2, 3, 4}},
      {14, 0, 3, {3, 4}},   // raised to the skip target
      {14, 2, -1, {3, 4}},  // from the base
      {12, 2, -1, {}},      // at or past the ring's end the slot is ended
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "head " << c.head << " base " << c.base << " skip " << c.skip_target);
    JumpHost s({c.head, 1, 2, 3, 4});
    s.slot(1).jump_base = c.base;
    // result_word holds the slot's skip target, with -1 for none.
    s.slot(1).result_word = c.skip_target;
    ScriptJumpRecord record = {};
    EXPECT_EQ(s.jump(&record), 0);
    EXPECT_EQ(s.numbers(), c.left);
    EXPECT_EQ(record.state, 0) << "a completed jump is zeroed";
    EXPECT_EQ(record.error, 0);
    EXPECT_EQ(s.slot(1).jump_base, 0);
    // Fewer than the five original commands means that the jump retired something, and then the
    // old skip target must be gone too, as its position no longer fits the ring.
    if (c.left.size() < 5) {
      EXPECT_EQ(s.slot(1).result_word, -1);
    }
  }
  // An empty ring has no head to name a distance, so the jump succeeds without doing anything.
  JumpHost empty({});
  ScriptJumpRecord record = {};
  EXPECT_EQ(empty.jump(&record), 0);
}

// In phase 1 or 2 the head has been started but not presented, so the jump may retire it and must
// start a new head in its place.
TEST(ScriptSecondaryJump, AStartedHeadIsStartedAgainAfterTheJump) {
  // The loading head and the commands up to the target go; the step starts what follows
  // (here nothing is startable, so the slot is run to idle).
  JumpHost s({12, 1, 2, 3, 4});
  s.slot(1).command_phase = 2;
  ScriptJumpRecord record = {};
  // Head 12 jumps to position 3. Commands 3 and 4 are left, but the empty groups offer no master
  // for them, so they go as well.
  EXPECT_EQ(s.jump(&record), 0);
  EXPECT_TRUE(s.numbers().empty());
  EXPECT_EQ(s.slot(1).command_phase, 0);
  // Without a filter table the step fails, and the jump keeps the error.
  JumpHost f({13, 1, 2});
  f.host.filter.table.groups = nullptr;
  f.slot(1).command_phase = 1;
  EXPECT_EQ(f.jump(&record), ZARN_ENODATA);
  // Distance 2 has already retired 13 and 1 when the step fails. The record's error keeps a second
  // call from retiring more.
  EXPECT_EQ(f.numbers(), (std::vector<int32_t>{2}));
  EXPECT_EQ(f.jump(&record), ZARN_ENODATA) << "sticky";
}

// In phase 3 the head is being presented and cannot be retired, so only positions move: 0 + 3
// gives target 3, which becomes both the new base and the new skip target.
TEST(ScriptSecondaryJump, ARunningPresentationMovesItsSkipTarget) {
  // Head 12 presents with a held fade; the old skip target (position 2) is cleared and
  // the started movie at the target becomes the new one. Nothing is retired.
  JumpHost s({12, 1, 2, 29, 5});
  // The handle is what marks the movie at position 3 as started, so that it can serve as the skip
  // target.
  script_host_ring_at(&s.slot(1).ring, 3)->handle = 0;
  s.slot(1).command_phase = 3;
  s.slot(1).result_word = 2;
  s.slot(1).fade_held = 1;
  ScriptJumpRecord record = {};
  EXPECT_EQ(s.jump(&record), 0);
  EXPECT_EQ(s.numbers(), (std::vector<int32_t>{12, 1, 2, 29, 5}));
  EXPECT_EQ(s.slot(1).jump_base, 3);
  EXPECT_EQ(s.slot(1).result_word, 3);
  EXPECT_EQ(record.state, 0);
  // A target below zero is refused.
  JumpHost n({14, 1});
  n.slot(1).command_phase = 3;
  // -3 plus the distance 1 of head 14 gives -2, a position before the ring.
  n.slot(1).jump_base = -3;
  EXPECT_EQ(n.jump(&record), ZARN_ENOTSUP);
}

TEST(ScriptSecondaryJump, Refusals) {
  struct Case {
    const char* what;
    void (*setup)(JumpHost*, ScriptJumpRecord*);
    int code;
  };
  const Case cases[] = {
      {"slots closed", [](JumpHost* s, ScriptJumpRecord*) { s->host.slots_open = 0; }, ZARN_EINVAL},
      {"sticky error", [](JumpHost*, ScriptJumpRecord* r) { r->error = 34; }, 34},
      {"gameplay not ready", [](JumpHost* s, ScriptJumpRecord*) { s->gameplay->ready = 0; }, ZARN_EBUSY},
      {"another host operation",
       [](JumpHost* s, ScriptJumpRecord*) {
         static ScriptFrameContext other;
         s->host.frame = &other;
       },
       ZARN_EBUSY},
      {"slot 1 not linked", [](JumpHost* s, ScriptJumpRecord*) { s->slot(1).host = nullptr; }, ZARN_EINVAL},
      {"slot 1 ring out of range", [](JumpHost* s, ScriptJumpRecord*) { s->slot(1).ring.head = 7; }, ZARN_EINVAL},
      {"slot 1 running", [](JumpHost* s, ScriptJumpRecord*) { s->slot(1).run_state = 1; }, ZARN_EBUSY},
      {"slot 1 ending", [](JumpHost* s, ScriptJumpRecord*) { s->slot(1).end_phase = 3; }, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JumpHost s({12, 1, 2, 3});
    ScriptJumpRecord record = {};
    c.setup(&s, &record);
    // Called once and not through jump, so the code is that of the first call.
    EXPECT_EQ(script_host_secondary_jump(&s.host, &s.frame, &record), c.code);
    // The foreign frame and the ring head of 7 are put right before the ring is read; the four
    // commands themselves must still be there.
    s.host.frame = nullptr;
    s.slot(1).ring.head = 0;
    EXPECT_EQ(s.numbers().size(), 4u) << "nothing retired";
  }
  JumpHost s({12});
  ScriptJumpRecord record = {};
  EXPECT_EQ(script_host_secondary_jump(nullptr, &s.frame, &record), ZARN_EINVAL);
  EXPECT_EQ(script_host_secondary_jump(&s.host, &s.frame, nullptr), ZARN_EINVAL);
}

}  // namespace

#include "tests/script/host/script_presentation_double.h"

namespace {

// The sequences' table with the entries the host answers itself; the presentation's and
// the movies' neighbours are doubles.
struct RealTableHost : EventHost {
  // Records what the presentation is asked to do; the tests read its counters.
  PresentationDouble presentation;
  ScriptMovieOps movies = {};
  const ScriptMovieOps* movies_before = nullptr;
  int32_t playing = 0;  // another owner's movie plays: a movie command starts without opening
  int opens = 0;
  ScriptFrameContext frame = {};
  // Runs after EventHost has installed its table, and relies on the installed table being this
  // same object, so that the entries filled in here replace the recording lambdas of the base.
  RealTableHost() {
    script_sequence_presentation_fill(&table);
    gameplay->ready = 1;
    movies = *script_movie_ops_unbuilt();
    movies.context = this;
    movies.movie_playing = [](void* c, GameplayContext*, int32_t* out) {
      *out = ((RealTableHost*)c)->playing;
      return 0;
    };
    // Counts the openings and reports success at once. Together with the step below, which returns
    // 0 straight away, a movie becomes ready without a wait.
    movies.movie_open = [](void* c, GameplayContext*, const char*, int32_t* opened) {
      ((RealTableHost*)c)->opens++;
      *opened = 1;
      return 0;
    };
    movies.movie_open_step = [](void*, GameplayContext*) { return 0; };
    movies_before = script_movie_ops_install(&movies);
    frame.session = &gameplay->session;
    gameplay->ui_manager = &view;  // the HUD is found through the double
  }
  // The movie entries are put back before the base destructor restores the two tables it
  // installed.
  ~RealTableHost() { script_movie_ops_install(movies_before); }
};

// The slot holds a movie at position 0, so the pushed movie lands at position 1 and becomes the
// skip target if the slot is not idle and has none yet. The slot waits only if four things meet:
// it is running, the target is not ready, the head movie has finished, and the push is not direct.
TEST(ScriptSequenceTable, ThePrefetchStartsThePushAsTheSkipTarget) {
  struct Case {
    const char* what;
    int32_t phase;
    int32_t playing;  // the pushed movie starts without becoming ready
    int32_t head_finished;
    int32_t direct;
    int32_t skip_target;  // before the push
    int32_t skip_after;
    int32_t waits;
  };
  const Case cases[] = {
      {"idle slot", 0, 0, 1, 0, -1, -1, 0},
      {"ready slot", 2, 1, 1, 0, -1, 1, 0},
      {"running, target ready", 3, 0, 1, 0, -1, 1, 0},
      {"running, target not ready, head finished", 3, 1, 1, 0, -1, 1, 1},
      {"running, target not ready, head playing", 3, 1, 0, 0, -1, 1, 0},
      {"a direct push does not wait for a movie head", 3, 1, 1, 1, -1, 1, 0},
      {"a skip target already set", 3, 1, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealTableHost s;
    s.playing = c.playing;
    s.presentation.movie_finished = c.head_finished;
    script_host_ring_push(&s.slot(1).ring, 29, 3, nullptr);
    script_host_ring_at(&s.slot(1).ring, 0)->handle = 0;
    s.slot(1).command_phase = c.phase;
    s.slot(1).result_word = c.skip_target;
    ScriptSequenceRecord record = {};
    EXPECT_EQ(script_host_secondary_push_start(&s.host, 1, &record, &s.frame, 30, c.direct), 0);
    EXPECT_EQ(s.ring(1), (std::vector<int32_t>{29, 3, 30, 3}));
    EXPECT_EQ(s.slot(1).result_word, c.skip_after);
    // A movie is opened only when the push became the skip target and no other movie plays; with
    // another one playing it starts but does not become ready.
    EXPECT_EQ(s.opens, c.skip_after == 1 && !c.playing ? 1 : 0);
    EXPECT_EQ(s.slot(1).waiting_pause, c.waits);
    EXPECT_EQ(s.presentation.movie_pauses, c.waits) << "the head waits paused";
    EXPECT_EQ(s.host.frame, nullptr);
  }
}

TEST(ScriptSequenceTable, TheNativeStartPresentsSlotZero) {
  RealTableHost s;
  // Nothing ready: the presentation state is switched on and off again.
  EXPECT_EQ(script_host_native_command(s.gameplay.get(), 0, SCRIPT_NATIVE_COMMAND_START), 0);
  EXPECT_EQ(s.presentation.active_on, 1);
  EXPECT_EQ(s.presentation.active_off, 1);
  // A start that finds nothing to present must give the active slot back.
  EXPECT_EQ(s.host.active_slot.load(), (int32_t)SCRIPT_HOST_NO_SLOT);
  // A ready movie is presented with the fade flag and without the bind flag.
  script_host_ring_push(&s.slot(0).ring, 29, 3, nullptr);
  script_host_ring_at(&s.slot(0).ring, 0)->handle = 0;
  s.slot(0).command_phase = 2;
  EXPECT_EQ(script_host_native_command(s.gameplay.get(), 0, SCRIPT_NATIVE_COMMAND_START), 0);
  EXPECT_EQ(s.slot(0).command_phase, 3);
  EXPECT_EQ(s.slot(0).present_fade, 1);
  EXPECT_EQ(s.slot(0).present_bind, 0);
  EXPECT_EQ(s.presentation.hides, 1);
  EXPECT_EQ(s.presentation.movie_shows, 1);
  EXPECT_EQ(s.presentation.movie_updates, 0) << "no bind";
  // Slot 0 stays the active slot while its movie is presented, whereas the frame, checked next, is
  // released as soon as the call returns.
  EXPECT_EQ(s.host.active_slot.load(), 0);
  EXPECT_EQ(s.host.frame, nullptr);
}

}  // namespace
