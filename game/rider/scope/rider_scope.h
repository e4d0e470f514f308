// The rider scope: how a course or scene script takes hold of a rider. The script host
// calls the scope's two handler tables; while a script object is bound the scope places
// and turns the rider, plays scripted animation rows, starts its voice cues and speech
// events and switches equipment groups of its model. A bind walks phases 1 to 6 and a
// leave undoes from whichever phase the bind reached, so a script stopped at any frame
// never leaves a rider half posed or a voice playing.
//
// Handlers answer 1 done, 0 with the error in the out parameter; every other call returns
// a status code. Engine thread only; sound and speech steps refuse with 1 off the audio
// owner thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "game/rider/anim/anim_rows.h"
#include "game/rider/anim/anim_set.h"
#include "game/rider/record/rider_record.h"
#include "host/common/results.h"
#include "gfx/world/world_slots.h"
#include "script/host/script_registry.h"

struct RiderScope;
struct ProfileState;
struct SessionState;
struct GameDataService;
struct GameRandom;

enum : uint32_t {
  SCOPE_VOICES = 4,
  SCOPE_ROW = 432,  // the scripted animation row
  SCOPE_ANIM_SET = 5,
  SCOPE_COURSE_TABLES = 50,
  SCOPE_CURRENT_COURSE = 50,  // the word-table slot of the current course
  SCOPE_EVENT_SINGLE = 8377,
  SCOPE_EVENT_PAIR_A = 8403,
  SCOPE_EVENT_PAIR_B = 8404,
  SCOPE_SPEECH_FLAG = 0x1000000,
  SCOPE_COURSE_VALUES = 23,
  SCOPE_EVENT_HANDLED = 0x10,
  SCOPE_TRACE_RESOURCE = 146,
};

// ---- what scripts hand the scope ---------------------------------------------------------

// One typed call value: kind 1 an animation node entry (data: a ScopeAnimNode or null), kind
// 2 a number, kind 3 a list (data: `count` records).
struct ScopeCallValue {
  int32_t kind;
  float number;
  const void* data;
  uint32_t count;
};
enum : int32_t { SCOPE_VALUE_NONE = 0, SCOPE_VALUE_NODE = 1, SCOPE_VALUE_NUMBER = 2, SCOPE_VALUE_LIST = 3 };
enum : uint32_t { SCOPE_CALL_VALUES = 9 };

// One command of an event's list.
struct ScopeCommand {
  int32_t code;
  uint8_t player_ref;
};

// A scripted animation node; the drive's node list is linked through `next`.
struct ScopeAnimNode {
  int32_t anim_index;   // in the selected row set
  uint32_t start_frame;  // 1/60 s
  float time;            // 1/60 s
  float speed;
  const uint8_t* flags;  // turn, position from animation, height adjustment, then the cue byte
  uint32_t flag_count;
  int32_t voice_slot;  // 0..3
  int32_t cue_index;
  const ScopeAnimNode* next;
};

struct ScopePlacement {
  uint8_t target;
  uint8_t ref_type;
  uint8_t root_offset;
  uint8_t equipment;
  uint8_t second;
  float position[3];
  float angles[3];  // degrees: roll, pitch, yaw
};

struct ScopeDefinition {
  uint32_t resource;  // traced
  int32_t set_id;
  uint8_t query_flag;
};

// The script object that binds to a scope, as the script host presents it.
struct ScopeObject {
  ScopePlacement placement;
  const ScopeDefinition* definition;  // null: none (resource -1)
  const int32_t* values;              // player reference values
  uint32_t value_count;
  void* call;  // its current call record, read through the call value copy
};

// One entry of a scope link: a table of row sets or of voice-cue sets shared by every scope.
struct ScopeSet {
  int32_t id;
  int32_t present;
  const void* data;  // row set: ScopeRowSet; cue set: ScopeCueSet
  int32_t refs;      // -1 is full
};
struct ScopeSetTable {
  ScopeSet* sets;
  uint32_t count;
};
struct ScopeRowEntry {
  uint32_t clip;  // the clip index
  uint8_t list;   // 255: no clip
};
struct ScopeRowSet {
  const ScopeRowEntry* rows;
  uint32_t count;
};
struct ScopeCueSet {
  uint32_t bank;
};

// ---- the equipment groups of a rider model's scene -----------------------------------------

struct ScopeEquipmentGroup {
  uint8_t id;
  uint8_t flags[4];
  uint64_t mask;
  uint32_t draws[4];  // draw counts of the four flags' passes
};
struct ScopeEquipmentScene {
  ScopeEquipmentGroup* groups;
  size_t count;
  uint64_t visible;
};

// The item records of the bolt-on catalogue a mode covers, and the owned items they name.
struct ScopeItemRecord {
  int32_t group;  // negative: none
  uint32_t flags;  // 0x40 eligible, bit 2 selectable
  int32_t item;    // index into the owned items
};
struct ScopeItemData {
  const ScopeItemRecord* records;
  size_t count;
  uint32_t mode_first[30];
  uint32_t mode_count[30];
};
struct ScopeOwnedItem {
  uint8_t valid;
  uint16_t attributes;  // 0x10 equipped
};
struct ScopeOwnedItems {
  const ScopeOwnedItem* items;
  size_t count;
};
enum : uint32_t { SCOPE_ITEM_ELIGIBLE = 0x40, SCOPE_ITEM_EQUIPPED = 0x10 };

// ---- the scope record -----------------------------------------------------------------------

struct RiderScopeScriptTable {
  int (*query)(void* iface, const void* node, int32_t kind, int* out_match, int* out_error);
  int (*on_event)(void* iface, void* event, void* arg, uint32_t flags, int* out_error);
  int (*drive)(void* iface, void* event, float time, float frame_time, uint32_t flags, int* out_error);
};
struct RiderScopeBindingTable {
  int (*bind)(RiderScope* scope, ScopeObject* object, void* arg, int* out_error);
  int (*unbind)(RiderScope* scope, ScopeObject* object, void* arg, int* out_error);
  int (*unbind_step)(RiderScope* scope, ScopeObject* object, void* arg, StepResult* result);
};

// A query node: a 16-bit character mask (0: any) and a player reference.
struct ScopeQueryNode {
  uint16_t character_mask;
  int32_t reference;
};

// What the bind takes: the rider's velocity, the reset record of the leave, and the
// equipment tables when the caller gives them.
struct ScopeBindParams {
  float velocity[4];
  void* reset_record;
  const ScopeItemData* item_data;
  const ScopeOwnedItems* owned_items;
  int32_t mode;
};

// What the script host passes to each drive step.
struct ScopeDrive {
  AnimDirectory* directory;
  const AnimSet* anim_set;
  const AnimRows* rows;
  GameRandom* random;
  AnimRig rig;
  float axis[4];   // the turn axis of the node play
  float pivot[4];  // c
  float reference[4];  // p
  void* sound;     // the sound system
  uint32_t events_pending;  // animation event flags for group 11
  uint32_t events_handled;
};

struct ScopeLeaveStep {
  int32_t phase;  // 0..6
  int32_t voice;
  int32_t error;
  int32_t error2;
};

struct ScopeRiderFlags {
  uint8_t refresh;
};

struct RiderScope {
  struct {
    const void* iface;
    int32_t count;
    int32_t index;
    int32_t slots;
  } object_header;
  const RiderScopeBindingTable* binding_ops;
  struct {
    const RiderScopeScriptTable* table;
    int32_t index;
    const void* self;
  } script_iface;
  ScriptObjectRegistry* registry;
  Rider* rider;
  RaceSession* race_session;
  ProfileState* profile;
  SessionState* session_state;
  GameDataService* game_data;
  void* sound_state;
  const float* scope_table;  // the game module's: its first value is the listener range
  const float* render_settings;  // 16 origin floats, then the three axes (4 floats each)
  ScopeSetTable* row_sets;
  ScopeSetTable* cue_sets;
  alignas(16) float matrix[16];
  float yaw, pitch, roll;
  alignas(16) float matrix2[16];
  ScopeSet* row_set;
  ScopeSet* cue_set;
  uint8_t turned;
  uint8_t event_seen;
  float target[7];  // x, y, z, w = 1, yaw, pitch, roll
  uint8_t motion_flag;
  int32_t voices[SCOPE_VOICES];
  void* sound_request;  // the scope's own request (opaque to the scope)
  void* slot_handle;
  ScopeBindParams* bind_params;
  ScopeDrive* drive;
  ScopeLeaveStep leave_step;
  int32_t initialised;
  int32_t bind_phase;
  int32_t closing;
  int32_t unbinding;
  int32_t releasing;
  int32_t release_state;
  // What the registry and the script host see of the scope and its binding.
  ScriptHandlerGroup group;
  int32_t registry_slot;  // -1 none
  ScopeObject* object;    // the bound script object
  ScopeBindParams bind_storage;
  ScopeRiderFlags rider_flags;
  int32_t result_latch;
  uint8_t default_pose[64];
  // The rider's speed at the last ground probe, which the next probe's speed gain compares.
  float previous_speed;
};
static_assert(sizeof(RiderScope) <= sizeof(((RiderEmbedded*)nullptr)->scope), "the scope fits the rider");

// What a speech event's mode reads of the event rules: the flag, kind and type bytes, the
// course index into the game module's 23 course values, and the event mode's event flag.
struct ScopeSpeechRules {
  uint8_t flag;
  uint8_t kind;
  uint8_t type;
  uint32_t course_index;
  int32_t event_flag;
  const int32_t* course_values;  // 23
};

// The mode value a single-rider speech event carries, from what the event mode gave.
uint32_t scope_speech_mode_value(int32_t mode, const ScopeSpeechRules* rules);
// Requests one speech event (code without its 0x1000000) for the scope's rider; pair events
// name the partner. 0 also when nothing is said (no volume, a replay shown, no listener, the
// gate refusing).
int rider_scope_speech_event(RiderScope* scope, uint32_t code, Rider* partner);
// 1 when the game data's profile can be had, else 0 with the error.
int scope_profile_get(GameDataService* game_data, int* error);

// ---- the neighbours the scope reaches through a table ----------------------------------------

// Sound, speech, control, pose and graphics services of folders above or beside this one,
// and the script host's call values. Each answers 129 until its owner fills it.
struct RiderScopeOps {
  int (*call_args_copy)(void* call, ScopeCallValue* out, uint32_t count);
  int (*voice_slot_handle)(Rider* rider, void** out);
  int (*voice_slot_retain)(void* handle);
  int (*voice_slot_release)(void* handle);
  int (*audio_owner)(void* sound);  // 0 on the audio owner thread, else 1
  int (*sound_busy)(void* sound);   // 0 idle, 16 busy or retiring
  int (*sound_request_busy)(void* request);
  int (*sound_request_finish)(void* request, StepResult* result);
  int (*voice_exists)(void* sound, int32_t id);  // 1 or 0
  int (*voice_stop)(void* sound, int32_t id, StepResult* result);
  int (*voice_play)(void* sound, Rider* rider, void* handle, uint32_t bank, int32_t index, uint8_t byte,
                    void* request, int32_t* out_id);
  uint32_t (*bank_count)(void* sound);
  // The speech events: the speech engine (0, or 1 without one), its volume, the focused
  // view's value (1..9 while a replay is shown), the nearest listener (-1 none), the cue
  // gate, the rider's voice bytes with their speaker and sound masks, the event rules and
  // mode, and the request.
  int (*speech_ready)(void* sound);
  float (*speech_volume)(void* sound);
  int (*view_focus)(Rider* rider, int32_t* focus);
  int (*listener_pick)(void* sound, Rider* rider, float range, int32_t* listener);
  int (*speech_cue_admit)(void* sound, uint32_t code, Rider* rider, uint8_t priority, int* admitted);
  int (*voice_masks)(Rider* rider, uint8_t* priority, uint32_t* speech_mask, uint32_t* sound_mask);
  int (*speech_rules)(RiderScope* scope, ScopeSpeechRules* out);
  int (*speech_event_mode)(void* sound, const ScopeSpeechRules* rules, int32_t course_value, int32_t checkpoint,
                           int32_t* out);
  int (*speech_event_request)(void* sound, uint32_t code, const uint32_t* args, uint32_t count);
  int (*profile_get)(GameDataService* game_data, int* error);  // own: scope_profile_get
  int (*prebind)(Rider* rider);
  int (*rider_reset)(Rider* rider, void* reset_record, StepResult* result);
  int (*update_transform)(Rider* rider);
  int (*pose_apply)(Rider* rider);
  int (*graphics_scene)(Rider* rider);
  int (*pose_record_reset)(Rider* rider);
  int (*charge_cue_end)(void* sound_state, Rider* rider);
  int (*publish_frame)(Rider* rider);
  int (*bone_transform)(Rider* rider, int32_t bone, Transform* out);  // own: scope_bone_transform
  ScopeEquipmentScene* (*equipment_scene)(Rider* rider);
  int (*equipment_tables_game)(RiderScope* scope, const ScopeItemData** items, const ScopeOwnedItems** owned,
                               int32_t* mode);
  int (*world_object)(void* objects, uint32_t word, float position[4], float matrix[16]);
  int (*ground_probe)(void* probe, const float position[4], float* height, int* found);  // own: scope_ground_probe
  int (*sound_lock_idle)(void* sound);
  void (*sound_lock_release)(void* sound);
  int (*scope_borrow)(void* sound_state, int delta);  // 132 at the limit
  int (*rider_scale)(Rider* rider, float* out);
};
// The model's current transform of a bone: 120 without the model's pose or for a bone
// outside it.
int scope_bone_transform(Rider* rider, int32_t bone, Transform* out);
const RiderScopeOps* rider_scope_ops_unbuilt(void);
const RiderScopeOps* rider_scope_ops(void);
const RiderScopeOps* rider_scope_ops_install(const RiderScopeOps* ops);  // null: the stand-ins

// ---- lifecycle ---------------------------------------------------------------------------------

// render_settings: the 16 floats of the default scope pose, then three rotation axes.
int rider_scope_init(RiderScope* scope, Rider* rider, const float* render_settings);
int rider_scope_set_links(RiderScope* scope, RaceSession* session, ProfileState* profile, SessionState* state,
                          ScopeSetTable* row_sets, ScopeSetTable* cue_sets, GameDataService* game_data,
                          void* sound_state, const float* scope_table);
int rider_scope_bind(RiderScope* scope, ScriptObjectRegistry* registry);
int rider_scope_release_begin(RiderScope* scope);
int rider_scope_release_step(RiderScope* scope, StepResult* result);
int rider_scope_destroy(RiderScope* scope, StepResult* result);
void rider_scope_pose_reset(RiderScope* scope);
int rider_scope_get(Rider* rider, RiderScope** out);
int rider_scope_script_bind(RiderScope* scope);
int rider_scope_script_unbind(RiderScope* scope);
RiderScope* rider_scope_of(Rider* rider);  // the embedded record

// ---- handlers ----------------------------------------------------------------------------------

const RiderScopeScriptTable* rider_scope_script_table(void);
const RiderScopeBindingTable* rider_scope_binding_table(void);
int rider_scope_query(void* iface, const void* node, int32_t kind, int* out_match, int* out_error);
int rider_scope_on_event(void* iface, void* event, void* arg, uint32_t flags, int* out_error);
int rider_scope_drive(void* iface, void* event, float time, float frame_time, uint32_t flags, int* out_error);
int rider_scope_object_bind(RiderScope* scope, ScopeObject* object, void* arg, int* out_error);
int rider_scope_object_unbind(RiderScope* scope, ScopeObject* object, void* arg, int* out_error);
int rider_scope_object_unbind_step(RiderScope* scope, ScopeObject* object, void* arg, StepResult* result);

int rider_scope_enter(RiderScope* scope, ScopeObject* object, ScopeBindParams* params);
// 0 done (out->done 1), 16 not yet, or the error of the step.
int rider_scope_leave_step(RiderScope* scope, ScopeObject* object, ScopeBindParams* params, ScopeLeaveStep* step,
                           StepResult* out);
int rider_scope_drive_step(RiderScope* scope, ScopeObject* object, float time, float frame_time, uint32_t flags,
                           ScopeDrive* drive);
int rider_scope_motion_apply(RiderScope* scope, const float values[6]);
int rider_scope_publish_frame(RiderScope* scope);
// The rider's animation set played again (set 5) with the drive's tables.
int rider_scope_anim_rebind(RiderScope* scope, const ScopeDrive* drive);
int rider_scope_cues_step(RiderScope* scope, void* sound, const ScopeAnimNode* node, float time, uint32_t flags);
int rider_scope_select_sets(RiderScope* scope, int32_t set_id);
// Resolves a player reference (0..20) against the session: 0 and *out (null: none); 34.
int scope_player_ref_resolve(const RaceSession* session, const ScopeObject* object, int32_t ref, Rider** out);
// 1 when the reference matches the rider (0 matches every rider), 0 when not; *error.
int scope_player_ref_matches(const RaceSession* session, const ScopeObject* object, int32_t ref,
                             const Rider* rider, int* error);

// ---- traces ---------------------------------------------------------------------------------

void rider_pose_trace(const char* stage, RiderScope* scope, const ScopeObject* object);
void rider_scope_equipment_trace(RiderScope* scope, const ScopeObject* object, const ScopeEquipmentScene* scene,
                                 const ScopeItemData* items, const ScopeOwnedItems* owned, int32_t mode,
                                 int entering, int after);

// ---- placement, course word tables and equipment -------------------------------------------

struct CourseWordTable {
  uint32_t* words;
  uint32_t count;
};
struct CourseWordTables {
  CourseWordTable* slots[SCOPE_COURSE_TABLES];
  uint8_t course_ids[SCOPE_COURSE_TABLES];
};

int course_word_table_init(CourseWordTable* table, const void* words, size_t bytes);
void course_word_table_free(CourseWordTable* table);
int course_word_table_register(CourseWordTable** slots, const uint8_t* course_ids, uint32_t course_id,
                               CourseWordTable* table);
int course_word_table_unregister(CourseWordTable** slots, const uint8_t* course_ids, uint32_t course_id);
int course_word_table_get(CourseWordTable* const* slots, uint32_t slot, const int32_t* current_course,
                          uint32_t index, uint32_t* out_value, int* out_found);

// The world property handlers of kind 18 (pool 18). Add and remove answer 1 done, 0 not
// finished or failed with the error latched in the claimant; a later claim of an entry
// only records a lease. Release drops one holder of the entry at the top of the lease stack:
// 0 with *done, 16 while the entry cannot be released, 22.
enum : uint32_t { COURSE_WORD_POOL = 18 };
struct CourseWordClaimant {
  WorldSlotClaim claim;
  CourseWordTable* table;  // made, not yet handed to the entry
  int32_t error;
};
int course_word_table_property_add(CourseWordTables* tables, CourseWordClaimant* claimant, WorldSlotTable* table,
                                   WorldSlotLeaseStack* stack, uint32_t slot, uint32_t course_id, const void* data,
                                   size_t bytes);
int course_word_table_property_remove(CourseWordTables* tables, CourseWordClaimant* claimant, uint32_t course_id);
int course_word_table_property_release(CourseWordTables* tables, WorldSlotTable* table, WorldSlotLeaseStack* stack,
                                       uint32_t index, int* done);

// What a value query reads besides the session: the world objects, the course paths and the
// ground probe's course record.
struct ScopeWorld {
  CourseWordTable* const* tables;
  const int32_t* current_course;
  void* objects;
  void* probe;
  const void* course_paths;  // CoursePathData
};
int scope_value_query(uint32_t type, int flag, const ScopeWorld* world, const RaceSession* session,
                      const ScopeObject* object, float out_position[4], float out_angles[3]);
// A vertical probe at the position's x and y, 100000 below and above its height, aiming at
// 20 above it; probe is the course's PlayerWorld. 22 without a ready course octree.
int scope_ground_probe(void* probe, const float position[4], float* out_height, int* out_found);
int rider_scope_matrix_reset(RiderScope* scope, const ScopePlacement* placement);
int rider_scope_matrix_apply(RiderScope* scope, const float position[4], const float angles[3]);
int rider_scope_place(RiderScope* scope, const ScopeObject* object, const ScopeWorld* world);

int equipment_group_set(ScopeEquipmentScene* scene, uint32_t group, int32_t position, int on);
void equipment_groups_default(ScopeEquipmentScene* scene, int entering);
int rider_scope_equipment_tables(RiderScope* scope, const ScopeBindParams* params, const ScopeItemData** items,
                                 const ScopeOwnedItems** owned, int32_t* mode);
int equipment_items_apply(ScopeEquipmentScene* scene, const ScopeItemData* items, const ScopeOwnedItems* owned,
                          int32_t mode, int entering);

// ---- the scripted animation node ---------------------------------------------------------------

int rider_scope_row_lookup(const RiderScope* scope, int32_t anim_index, uint32_t* clip, uint8_t* list);
int rider_scope_anim_node_play(RiderScope* scope, const ScopeAnimNode* node, const ScopeDrive* drive);

// The world used by the next bind (the product sets it from the course).
void rider_scope_world_set(const ScopeWorld* world);
