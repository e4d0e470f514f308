// Rider pair contacts: two riders' sphere sets pushed apart once per tick, the impulse
// they exchange at most every fourth tick, the attack of a rider whose upper layer plays
// an attack clip, and what every such hit does to the struck rider (a new velocity by
// mode, a new flight, a stumble or a wipeout) and to the career rivalry of the two
// characters. The rival table itself (points, levels, the rival notices and the decay
// between races) lives in the profile.
//
// The session's riders, the sphere sets, the characters' contact stats, the animation
// layer, the speech and the trick feedback are reached through RiderPairOps, whose
// unbuilt entries answer 129 (the stumble and wipeout starts default to the crash code's).
// Engine thread only, inside the rider physics stages.
#pragma once

#include <stdint.h>

#include "game/rider/control/rider_crash.h"

struct CareerBlock;
struct GameRandom;
struct NoticeUi;
struct ProfileState;

// The pair constants.
constexpr float RIDER_PUSH_SHARE = 0.55f;
constexpr float RIDER_IMPULSE_CLAMP = 555.55554f;
constexpr int32_t RIDER_IMPULSE_COOLDOWN = 3;
constexpr float RIDER_ATTACK_RANGE = 150.0f;
constexpr float RIDER_FAR_DISTANCE = 1e10f;  // a rival entry's distance at race start

enum : int32_t {
  RIDER_ATTACK_KIND = 13,   // the layer-1 clip kind of an attack
  RIDER_GUARD_KIND = 3,     // the layer-1 clip kind that may guard against one
  RIDER_OPTION_NO_CONTACT_WIPEOUT = 0x20,
  RIDER_LAYER_UPPER = 1,
};

// What the pair code reads of a rider beyond its control record and body.
struct RiderContactStats {
  uint8_t skip;          // created with the skip argument: never paired
  int32_t profile_slot;  // 0..5
  int32_t character;     // 0..9
  int32_t career_mode;   // the player kind of its slot, 0..2
  int32_t contact_stat;  // the character record's contact stat
  double attribute;      // the rider's attribute value
  float boost_cue;       // boost cue level
  float attack_strength;
};

// What the rival table code works on.
struct RivalLinks {
  ProfileState* profile;
  CareerBlock* career;     // the player's own career record (its notice queue); null: missing
  uint32_t* notice_flags;  // its rival notice word: bit 12 + character once raised
  GameRandom* random;
  const NoticeUi* hud;
  uint8_t notice_off;
  int32_t event_kind;       // the gameplay context's event kind value
  int32_t section1_loaded;  // game-data section 1
  int32_t player_count;     // the profile's players the decay walks
};

struct RiderPairOps {
  void* context;
  // The session's riders by selection slot: 120 for an empty slot.
  int (*session_rider)(void* context, RaceSession* session, uint32_t slot, RiderControl** out);
  int (*session_rider_count)(void* context, RaceSession* session, int32_t* out);
  // The rider's contact stats: 120 without game-data sections 2 and 3, 34 for a slot or
  // character out of range.
  int (*contact_stats)(void* context, RiderControl* c, const RiderControlContext* ctx, RiderContactStats* out);
  // The two sphere sets' contact: the push vector and whether they touch.
  int (*spheres_contact)(void* context, RiderControl* a, RiderControl* b, const RiderControlContext* ctx,
                         float push[4], int* touch);
  int (*spheres_translate)(void* context, RiderControl* c, const float by[4]);
  // The layer-1 clip: its kind and, when it has one, its clip record's flags.
  int (*upper_clip)(void* context, RiderControl* c, const RiderControlContext* ctx, int32_t* kind, uint32_t* flags,
                    int* has_record);
  int (*module_options)(void* context, const RiderControlContext* ctx, uint8_t* out);
  int (*contact_speech)(void* context, RiderControl* victim, RiderControl* attacker, const RiderControlContext* ctx,
                        int attack, int wiped_out);
  int (*feedback_hit)(void* context, RiderControl* attacker);
  int (*rival_links)(void* context, const RiderControlContext* ctx, RivalLinks* out);
  int (*stumble_start)(void* context, RiderControl* c, const RiderControlContext* ctx, const RiderImpact* impact,
                       int sound);
  int (*wipeout_start)(void* context, RiderControl* c, const RiderControlContext* ctx, int32_t clip,
                       int32_t sound_kind, int32_t surface, const RiderImpact* impact);
};
const RiderPairOps* rider_pair_ops_unbuilt(void);
// Null restores the unbuilt table; returns the table replaced.
const RiderPairOps* rider_pair_ops_install(const RiderPairOps* ops);
const RiderPairOps* rider_pair_ops(void);
// Fills the session entries: the riders of a race session by selection slot (their control
// records) and its rider count.
void rider_pair_ops_fill_session(RiderPairOps* ops);
// The session's rider of a selection slot through the installed table: 120 for a slot not
// below the rider count, an empty slot or a record without its rider and body.
int rider_pair_session_rider(RaceSession* session, uint32_t slot, RiderControl** out);

// The rider's rival entries are its pair table (Rider::nearby.pair, one per other selection
// slot), set at race start and by the per-tick pair update: pair_active is the opponent flag,
// zero the in-sight flag. The three tick stamps live in its values: values[0] the last
// impulse tick (low half) and the last contact tick (high half), values[1] the word (low
// half) and the last attack tick (high half). All are 0 at race start.
static inline RiderPairEntry* rider_pair_entry(RiderControl* c, uint32_t slot) {
  return &c->rider->nearby.pair[slot];
}
static inline int32_t rider_pair_half(uint64_t v, int high) { return (int32_t)(uint32_t)(high ? v >> 32 : v); }
static inline void rider_pair_half_set(uint64_t* v, int high, int32_t t) {
  const uint64_t bits = (uint64_t)(uint32_t)t;
  *v = high ? ((*v & 0xFFFFFFFFull) | (bits << 32)) : ((*v & ~0xFFFFFFFFull) | bits);
}
static inline int32_t rider_pair_impulse_tick(const RiderPairEntry* e) { return rider_pair_half(e->values[0], 0); }
static inline int32_t rider_pair_contact_tick(const RiderPairEntry* e) { return rider_pair_half(e->values[0], 1); }
static inline int32_t rider_pair_attack_tick(const RiderPairEntry* e) { return rider_pair_half(e->values[1], 1); }
static inline void rider_pair_impulse_tick_set(RiderPairEntry* e, int32_t t) { rider_pair_half_set(&e->values[0], 0, t); }
static inline void rider_pair_contact_tick_set(RiderPairEntry* e, int32_t t) { rider_pair_half_set(&e->values[0], 1, t); }
static inline void rider_pair_attack_tick_set(RiderPairEntry* e, int32_t t) { rider_pair_half_set(&e->values[1], 1, t); }

// Once per physics step of each rider: the body contacts and attacks with its opponents.
int rider_pair_contact_resolve(RiderControl* c, const RiderControlContext* ctx);
// The ground physics' name for the same step.
int rider_pair_contacts(RiderControl* c, const RiderControlContext* ctx);
// One hit of magnitude x along the unit direction u by the other rider.
int rider_contact_impulse_apply(RiderControl* c, RiderControl* other, const RiderControlContext* ctx, float x,
                                const float u[4], uint8_t attack);
int rider_contact_weight(RiderControl* c, const RiderControlContext* ctx, double* out);
// v without its part along the ground normal while grounded (mode 0, or mode 2 with the
// board on the ground).
void rider_ground_project(const RiderControl* c, const float v[4], float out[4]);
// The layer-1 clip's kind and, when it has a clip record, its flags (*has_record 1).
int rider_attack_clip_get(const RiderControlContext* ctx, RiderControl* c, int32_t* kind, uint32_t* flags,
                          int* has_record);

// The rival table.
int rival_points_add(RiderControl* victim, RiderControl* attacker, const RiderControlContext* ctx, int attack,
                     int wiped_out);
// The level and points rules of a gain; kind may change (kind 1 becomes 3). *raised when the
// stored level was below the new points' level.
void rival_entry_gain(uint8_t entry[3], int32_t gain, int* raised);
int rival_notice_update(const RivalLinks* links, uint32_t character, int32_t points);
struct RivalDecay {
  uint32_t player;
  uint32_t character;  // the entry
  int32_t error;       // sticky
};
// The decay of one entry between races (points, level and kind); notice_points the points
// the notice sees.
void rival_entry_decay(uint8_t entry[3], int32_t* notice_points);
int rival_table_decay_step(RivalDecay* decay, const RivalLinks* links, const ProfileState* context_profile);
