// A computer rider on a straight line along +y with its course events, two other riders
// of the session, and doubles of the session's riders, the computer controller's
// neighbours and the air tricks' stat and clip lookups.
#pragma once

#include <vector>

#include "game/rider/control/computer_behaviours.h"
#include "game/rider/control/computer_tricks.h"
#include "game/rider/control/pair_contacts.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/input/packed_input.h"
#include "game/world/types/course_path_types.h"
#include "tests/game/rider/control/control_rig.h"

struct ComputerDouble {
  RiderControl* riders[6] = {};
  int32_t count = 3;
  int line_choices = 0;
  int32_t course_row = 0;
  // Returned by the clip variant lookup after it has recorded the clip and written the variant. A
  // non-zero value thus plays a failed lookup that clips_timed still lists.
  int variant_answer = 0;
  uint32_t variant = 7;               // every clip's variant unless 519 is asked for
  int32_t frames[3] = {0, 30, 60};    // time values 0..2 of every clip record
  int32_t own_clip = 438;             // the rider's own trick clip
  float stat2 = 0.0f;
  std::vector<int32_t> clips_timed;
};
inline ComputerDouble* cdbl(void* c) { return (ComputerDouble*)c; }

struct ComputerRig {
  ControlRig second, third;
  ControlRig me;  // last: its control double is the one installed
  ComputerDouble d;
  RiderPairOps pops;
  ComputerControllerOps aops;
  RiderAirOps airops;
  const RiderPairOps* pair_before;
  const ComputerControllerOps* ai_before;
  const RiderAirOps* air_before;
  CoursePathSegment segment = {{0.0f, 1.0f, 0.0f}, 100000.0f};
  CoursePath line = {};
  std::vector<CoursePathEvent> events;
  // Only the addresses of these are used, to give the context non-null pointers. The line choice
  // double ignores the context, so it does not look into the path set.
  int path_set = 0, profile = 0, options = 0;
  AiRiderState* ai;

  ComputerRig() {
    ControlRig* all[3] = {&me, &second, &third};
    for (int i = 0; i < 3; ++i) {
      all[i]->rider->select.selection = i;
      all[i]->rider->links.race_session = me.session.get();
      all[i]->rider->path.path = &line;
      all[i]->body->velocity[1] = 1000.0f;
      d.riders[i] = &all[i]->c;
      EXPECT_EQ(rider_controller_install_computer(&all[i]->c), 0);
    }
    line.start[3] = 1.0f;
    line.segments = &segment;
    line.segment_count = 1;
    EXPECT_EQ(rider_tuning_engine_defaults(me.tuning.get()), 0);
    // Installed after the engine defaults, so that the behaviours stand whatever the defaults put
    // in the tuning.
    ai_behaviours_install(me.tuning.get());
    me.ctx.path_set = (const CoursePathSet*)&path_set;
    me.ctx.profile = &profile;
    me.ctx.options = &options;
    EXPECT_EQ(ai_state_start(me.rider.get()), 0);
    EXPECT_EQ(ai_request_start(&me.c, me.tuning.get()), 0);
    ai = ai_state(me.rider.get());
    // Skill and aggression are set after both start calls, so that neither start can overwrite
    // them.
    ai->skill = 50.0f;
    ai->aggression = 0.7f;
    me.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
    at(1000.0f, 1000.0f);
    pops = *rider_pair_ops_unbuilt();
    pops.context = &d;
    pops.session_rider = [](void* c, RaceSession*, uint32_t slot, RiderControl** out) {
      *out = cdbl(c)->riders[slot];
      return *out ? 0 : (int)ZARN_ENODATA;
    };
    pops.session_rider_count = [](void* c, RaceSession*, int32_t* out) {
      *out = cdbl(c)->count;
      return 0;
    };
    aops = *computer_controller_ops_unbuilt();
    aops.context = &d;
    // The table is layered: unbuilt answers first, then the real behaviour operations, then the
    // doubles below. Filling it later could replace the doubles.
    computer_behaviours_ops_fill(&aops);
    aops.line_choose = [](void* c, RiderControl*, const RiderControlContext*, int32_t) {
      cdbl(c)->line_choices++;
      return 0;
    };
    aops.course_row = [](void* c, const RiderControlContext*, int32_t* row) {
      *row = cdbl(c)->course_row;
      return 0;
    };
    // Clip 519 gets a variant of its own while the others share one, so a test can tell which clip
    // a timing came from.
    aops.clip_variant = [](void* c, RiderControl*, const RiderControlContext*, int32_t clip, uint32_t* v) {
      cdbl(c)->clips_timed.push_back(clip);
      *v = clip == 519 ? 519u : cdbl(c)->variant;
      return cdbl(c)->variant_answer;
    };
    // Time values 0 to 2 give the frames set in the double whatever the variant; a higher index
    // gives -1, still with a success code.
    aops.clip_frames = [](void* c, const RiderControlContext*, uint32_t, uint32_t index, int32_t* frames) {
      *frames = index < 3 ? cdbl(c)->frames[index] : -1;
      return 0;
    };
    airops = *rider_air_ops_unbuilt();
    airops.context = &d;
    airops.stat2_value = [](void* c, RiderControl*, const RiderControlContext*, float* out) {
      *out = cdbl(c)->stat2;
      return 0;
    };
    airops.trick_clip_get = [](void* c, RiderControl*, int32_t, int32_t, int, int32_t, int32_t* out) {
      *out = cdbl(c)->own_clip;
      return 0;
    };
    pair_before = rider_pair_ops_install(&pops);
    ai_before = computer_controller_ops_install(&aops);
    air_before = rider_air_ops_install(&airops);
  }
  ~ComputerRig() {
    // The tables go back in the reverse order of their installation, before the members they point
    // to are destroyed.
    rider_air_ops_install(air_before);
    computer_controller_ops_install(ai_before);
    rider_pair_ops_install(pair_before);
  }
  // The rider on the line at a distance (the previous step's given), moving at s along +y.
  void at(float along, float speed, float before = -1.0f) {
    RiderPathState& p = me.rider->path;
    p.path_distance = along;
    // A negative before means that none was given, and the rider then has not moved since the
    // previous step. To cross an event at 1000 a test can pass along 1005 and before 995.
    p.path_distance_previous = before < 0.0f ? along : before;
    p.path_offset = 0.0f;
    p.path_point = RiderVec4{{0.0f, along, 0.0f, 1.0f}};
    p.path_ahead = RiderVec4{{0.0f, along + 796.0f, 0.0f, 1.0f}};
    p.path_heading = 1.5707964f;
    me.body->position[0] = 0.0f;
    me.body->position[1] = along;
    me.body->velocity[0] = 0.0f;
    me.body->velocity[1] = speed;
  }
  void event(int32_t kind, int32_t value, float start, float end) {
    events.push_back(CoursePathEvent{kind, (uint32_t)value, start, end});
    // push_back may move the storage, so the line's pointer and count are taken again after each
    // event. A pointer kept from an earlier call would dangle.
    line.events = events.data();
    line.event_count = (uint32_t)events.size();
  }
  // The opponent entry of a slot: active, at a distance and bearing.
  void opponent(uint32_t slot, float distance, float bearing) {
    RiderPairEntry* e = rider_pair_entry(&me.c, slot);
    e->pair_active = 1;
    e->distance = distance;
    e->bearing = bearing;
  }
  int behave(uint64_t* word) {
    AiBehaviourCall call = {&me.ctx, word};
    const AiRiderState* s = ai;
    // Behaviour 0 is the start behaviour and n is entry n - 1, so 3 runs ai_behaviour[2]. The call
    // goes straight to the function, past the controller's update and its decision cache, and word
    // is not cleared first.
    RiderBehaviourFn fn = s->behaviour == 0 ? me.tuning->ai_start_behaviour : me.tuning->ai_behaviour[s->behaviour - 1];
    return fn(&me.c, &call);
  }
  static uint32_t axis(uint64_t word, int32_t submode, uint8_t action) {
    // Starts at 99, more than the 63 that a six-bit axis can hold, so a lookup that writes nothing
    // stands out.
    uint32_t bits = 99;
    EXPECT_EQ(ai_word_axis_bits(word, submode, action, &bits), 0);
    return bits;
  }
  static int flag(uint64_t word, int32_t submode, uint8_t action) {
    const PackedInputLayout& row = PACKED_INPUT_LAYOUTS[submode];
    for (uint32_t i = 0; i < row.count; ++i) {
      const PackedInputField& f = row.fields[i];
      // The flag is found by its action, not by a fixed bit, because each submode has its own
      // layout. A field in the second word lies 32 bits higher: shift 3 there is bit 35.
      if (f.kind == PACKED_FIELD_FLAG && f.action == action) return (int)((word >> ((f.word ? 32 : 0) + f.shift)) & 1);
    }
    ADD_FAILURE() << "no flag " << (int)action;
    // -1 matches neither state of a flag, so a comparison with 0 or 1 fails as well.
    return -1;
  }
};
