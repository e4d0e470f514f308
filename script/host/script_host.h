// The script host: the game-side owner of scripted presentation. One for the whole run,
// initialised and opened by the boot service when it mounts the game archives and closed
// when it shuts down; the gameplay context links itself to it while gameplay runs. It
// holds the master table, the record arena with the ten object nodes, the filter table
// and its loads, the four command slots and the script-visible slots.
//
// Engine thread only. The hold value and the active slot are written with atomic exchange
// (the pause check and the HUD update read them between host steps); the frame context is
// the re-entry guard of host operations.
#pragma once

#include <stdint.h>

#include <atomic>

#include "files/file_service.h"
#include "files/leaf_targets.h"
#include "game/loop/game_random.h"
#include "host/common/results.h"
#include "script/host/script_registry.h"
#include "script/host/script_arena.h"
#include "script/host/script_filter.h"
#include "script/host/script_host_slots.h"
#include "script/host/script_master_table.h"
#include "script/host/script_package.h"
#include "script/host/script_track_set.h"

struct AudioServices;
struct FileRequest;
struct GameplayContext;
struct RaceSession;

enum : uint32_t {
  SCRIPT_HOST_NODES = 10,
  SCRIPT_HOST_NODE_CHARGE = 808,
  SCRIPT_HOST_VISIBLE_SLOTS = 16,
  SCRIPT_HOST_CAST_RECORDS = 10,
  SCRIPT_HOST_REGISTRY_SLOTS = 20,
  SCRIPT_HOST_NO_SLOT = 2,     // the active slot word when no slot is active
  SCRIPT_HOST_NO_CHANNEL = 10, // the current-channel word when none is being published
  SCRIPT_FILTER_NAME_BYTES = 16,
  SCRIPT_FILTER_PATH_BYTES = 96,
};

// What a caller lends to one host update or command step.
struct ScriptFrameContext {
  RaceSession* session;
  void* game_data_state;
  void* game_data_record;
  GameRandom* random;
  AudioServices* sound;
};

struct ScriptObjectNode;
struct ScriptVisibleSlot;

// One group of a node's master: the element chosen for it and the track set that plays it.
struct ScriptNodeItem {
  ScriptMasterGroup* group;
  ScriptMasterElement* element;
  uint32_t element_index;
  ScriptTrackSet set;
  ScriptObjectNode* node;
  int32_t key;  // the node's id
  uint8_t bound[2];
  ScriptTrackOwner owner;  // busy while the node closes the set
};

struct ScriptObjectNode {
  uint32_t index;
  int32_t master_id;  // -1 none
  int32_t words[2];   // -1 none
  float speed;
  ScriptObjectNode* next;
  ScriptObjectNode* prev;
  ScriptNodeItem* items;  // one per master group
  uint32_t item_count;
  int32_t id;                  // -1 until first used, then its index: the key of its requests
  int32_t cached_length;       // frames; -1 not computed
  ScriptMasterObject* master;  // one use held while the node exists
  struct ScriptVisibleSlot* slot;
  ScriptArenaHandle items_handle;
  float time;  // whole frames
  int32_t state;  // SCRIPT_NODE_*
  int32_t hold_count;
  int32_t error;  // sticky
  int32_t error1, error2;
  int32_t closing;
  int32_t busy;  // while it finishes, and after a failure
};

enum : int32_t {
  SCRIPT_NODE_NEW = 0,
  SCRIPT_NODE_BINDING = 1,
  SCRIPT_NODE_PLAYING = 3,
  SCRIPT_NODE_LAST_STEP = 4,
  SCRIPT_NODE_FINISHING = 5,
};

// Chooses each item's element for the characters of mask: a group whose first element
// has kind 5 draws among the elements whose condition bits are 0 or meet their mask word
// (word number 1..15; 0 meets any word not yet taken), and a drawn element's word serves
// no other group; other groups draw uniformly; a single element stays. An item none
// qualifies for keeps its element. 1 done; 0 with *status (22 for an item without its
// group or elements, 129 for a group of more than 25 elements).
int script_node_choose_from_mask(ScriptObjectNode* node, const ScriptConditionMask* mask, GameRandom* random,
                                 int32_t* status);
// The checks a new node's items pass before it plays: every item with its group, no
// bound track set, 1..25 elements all parsed (a raw count of 0 counts as 1), its chosen
// element inside the group, and a group of conditioned elements (first of kind 5) of kind
// 5 with word numbers up to 15 throughout; at least one group without a zero length and
// the longest element 1..16,777,216 frames. 1 valid; 0 with *status: 129, or 22 for a
// missing item array.
int script_node_items_check(const ScriptObjectNode* node, int32_t* status);
// The longest chosen element of the items, in frames.
uint32_t script_node_length(const ScriptObjectNode* node);

struct ScriptCastRecord {
  int32_t riders[3];  // rider indices of the race session, -1 none
  int32_t playback;   // the command slot's playback parameter
  ScriptCastRecord* next;
};

enum : int32_t {
  SCRIPT_VISIBLE_LOADING = 1,
  SCRIPT_VISIBLE_READY = 2,
  SCRIPT_VISIBLE_STARTED = 3,
  SCRIPT_VISIBLE_RUNNING = 4,
  SCRIPT_VISIBLE_HELD = 5,
};

struct ScriptVisibleSlot {
  uint32_t index;
  int32_t none[2];  // -1
  int32_t in_use;
  int32_t closing;
  ScriptObjectNode* node;
  ScriptCastRecord* cast;
  int32_t playing;
  int32_t started;  // the master's use was counted
  int32_t close_phase;
  int32_t busy;
  int32_t state;  // SCRIPT_VISIBLE_*, 0 free
  uint8_t loop;
  int32_t master;          // -1 none
  int32_t pending_master;  // -1 none
  int32_t channel;         // the package channel of a pending load, -1 none
  int32_t release_error2, release_error;
  int32_t error;  // sticky
  ScriptObjectNode* failed_node;  // still to be closed
};

struct ScriptFilterLoad {
  FileRequest* request;
  ScriptFilterTable table;
  uint8_t* raw;
  uint64_t raw_size;
  char name[SCRIPT_FILTER_NAME_BYTES];
  uint16_t channel_mask;  // package channels whose data waits to be published
  char path[SCRIPT_FILTER_PATH_BYTES];
  int32_t phase;  // 0 none, 1 closing the previous loads, 2 name stored, 3 file open, 4 package requested
};

struct ScriptSoundRelease {
  int32_t active, waiting_clean, force, slot, error, error2;
};

struct ScriptMovieRequest {
  int32_t active, slot, stop_phase, command, error, stop_error, stop_error2;
};

struct ScriptHostCursor {
  int32_t active;
  int32_t phase;
  StepResult result;
};

// The neighbours the host reaches above its folder, filled by the program; the stand-ins
// answer 129. profile_slot_character reads the character of a profile slot from the frame
// context's game data state and record, rider_slot the profile slot of a rider.
struct Rider;
struct ScriptHostNeighbours {
  void* context;
  int (*rider_slot)(void* context, const Rider* rider, int32_t* out);
  int (*profile_slot_character)(void* context, void* state, void* record, uint32_t slot, int32_t* out);
};

const ScriptHostNeighbours* script_host_neighbours(void);
// Installs a table (null: the stand-ins); returns the one it replaces.
const ScriptHostNeighbours* script_host_neighbours_install(const ScriptHostNeighbours* table);
const ScriptHostNeighbours* script_host_neighbours_unbuilt(void);

struct ScriptHost {
  ScriptMasterTable master;
  ScriptRecordArena arena;
  ScriptFilterLoad filter;
  int32_t slots_open;
  ScriptSoundRelease sound_release;
  ScriptMovieRequest movie;
  ScriptHostSlotSet slots;
  // Package publishing: the two targets records of the boot service and the current
  // channel word.
  AnimBankSlots* package_animation;
  SoundBankSlots* package_sound;
  int32_t* current_channel;
  // The load service.
  int32_t load_error;
  int32_t load_error2;
  int32_t filter_error;  // sticky
  int32_t load_close_phase;
  int32_t data_taken;
  int32_t load_busy;
  int32_t load_closing;
  int32_t load_busy2;
  ScriptHostCursor reset;
  ScriptHostCursor unpause[2];
  int32_t error;  // sticky host error
  // The node block.
  ScriptArenaHandle node_block;
  ScriptObjectNode* nodes;
  ScriptObjectNode* free_nodes;
  ScriptObjectNode* active_nodes;
  ScriptObjectNode* building;
  ScriptVisibleSlot visible[SCRIPT_HOST_VISIBLE_SLOTS];
  ScriptCastRecord* casts;
  ScriptCastRecord* free_casts;
  int32_t object_error2;
  int32_t object_error;
  int32_t closing;
  int32_t close_error;
  int32_t close_error2;
  int32_t reserved_busy;
  ScriptObjectRegistry registry;
  ScriptPackageQueue* loader;
  uint64_t package_records[SCRIPT_PACKAGE_CHANNELS][5];
  ScriptFrameContext* frame;
  FileService* files;
  std::atomic<int32_t> hold;
  std::atomic<int32_t> active_slot;
  int32_t open;
  int32_t masters_ready;
  int32_t gameplay_enabled;
  int32_t gameplay_flag2;
  GameplayContext* gameplay;
  // The package loader's leaf targets.
  ScriptLeafTargets targets;
  uint32_t borrows;  // held by the game flow while it refers to the host; UINT32_MAX is full
};

void script_host_init(ScriptHost* host);
// 1 open; 0 with *status (untouched for a null argument, a linked file service or an open
// host).
int script_host_open(ScriptHost* host, FileService* files, int32_t load_options, int32_t* status);
// Resumable: 16 while busy, 129 while a visible slot is in use; 0 with result.done.
int script_host_close(ScriptHost* host, StepResult* result);
int script_host_slots_close(ScriptHost* host);
int script_host_update(ScriptHost* host, ScriptFrameContext* frame);
int script_host_hold_set(ScriptHost* host, int32_t value);
int32_t script_host_hold(const ScriptHost* host);
int script_host_active_slot_flag_get(ScriptHost* host, int32_t* out);
int script_host_skip_query(ScriptHost* host, int32_t* out);
void script_host_error_latch(ScriptHost* host, const StepResult* result);
// 1 while the gameplay context's transport has not settled.
int script_host_transition_busy(const ScriptHost* host);

// The filter table and its loads.
int script_host_filter_open(ScriptHost* host, const char* name, FileStatus* file, int32_t* status);
int script_host_load_service(ScriptHost* host, FileStatus* file, int32_t* status, int32_t require_loaded);
int script_host_load_service_frame(ScriptHost* host, FileStatus* file, int32_t* status);
int script_host_load_poll(ScriptHost* host, int32_t* done, FileStatus* file, int32_t* status);
int script_host_load_step(ScriptHost* host, FileStatus* file, int32_t* status);
int script_host_pending_load_close(ScriptHost* host, FileStatus* file, StepResult* result);
// The 21 words of the characters at each position: the cast (three rider indices, -1
// none), the humans, the second and third rider lists and all riders. 1 built; 0 with
// *status.
int script_condition_mask_build(const ScriptFrameContext* frame, const int32_t cast[3], ScriptConditionMask* mask,
                                int32_t* status);
// The draw over the host's table and masters with the frame context's generator.
int script_host_filter_choose(ScriptHost* host, uint32_t group, const ScriptConditionMask* mask, int32_t* master);
