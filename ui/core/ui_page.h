// Pages, their elements and their timelines.
//
// A page is one layout of the attached ".lui" file. Loading it builds its elements from the
// layout's node list and parses its sequence table: frame-numbered command lists that start
// animations, move the screen through its phases and raise layout events. Requests are the
// playheads over that timeline; every element has at most one animation player.
#pragma once

#include <stdint.h>

#include "ui/core/ui_layout.h"
#include "ui/core/ui_manager.h"

struct UiElement;
struct UiPage;

struct UiPropertyPair {
  uint16_t id;
  int16_t value;
};

// The animated-property setters: one property, a list of pairs, and whether an animation
// is accepted (a null slot accepts every one).
struct UiPropertyTable {
  void (*set)(UiElement* element, uint16_t id, float value);
  void (*set_list)(UiElement* element, const UiPropertyPair* pairs, uint32_t count);
  int (*accept)(UiElement* element, const UiAnimation* animation);
};

struct UiElementClass {
  int (*draw)(UiElement* element, void* draw_context, void* target, float x, float y);  // 0
  void (*destroy)(UiElement* element);                                                  // 1
  void (*frame)(UiElement* element, uint16_t page_frame);                               // 2
  int (*set_active)(UiElement* element, int active, uint32_t* err);                     // 3
  int (*input)(UiElement* element, UiInputContext* input, int* handled, uint32_t* err);  // 4
  void (*get_size)(UiElement* element, float out[3]);                                   // 5
  void (*set_size)(UiElement* element, float w, float h, float d);                      // 6
  void (*set_color)(UiElement* element, float c0, float c1, float c2, float c3);        // 7
};

// What a page keeps of each node.
struct LayoutNodeItem {
  uint32_t identifier;
  uint32_t flags;
  uint32_t kind;  // the node kind minus 16
  uint16_t slots[10];
};

struct UiAnimationPlayer {
  const UiAnimation* animation;
  uint16_t last_applied;  // 0xFFFF at start
  uint16_t current;
  uint16_t start_offset;  // 0xFFFF none
  uint8_t direction;      // 1 while a ping-pong goes back
};

// Player modes (low 3 bits) and the wrap bit.
enum : uint8_t {
  UI_PLAY_SYNCED = 0,
  UI_PLAY_FORWARD = 1,
  UI_PLAY_BACKWARD = 2,
  UI_PLAY_PING_PONG = 3,
  UI_PLAY_WRAP = 0x08,
};

// Element flag bits.
enum : uint32_t {
  UI_ELEMENT_OPTION1 = 0x01,
  UI_ELEMENT_TEXT_KEPT = 0x04,
  UI_ELEMENT_ACTIVE = 0x10,
  UI_ELEMENT_NO_INPUT = 0x20,
  UI_ELEMENT_VISIBLE = 0x40,
  UI_ELEMENT_OPTION2 = 0x80,
  UI_ELEMENT_INITIAL_FLAGS = 0x1204B,
};

struct UiElement {
  const UiPropertyTable* properties;
  UiElement* next;
  UiElement* previous;
  UiElement* owner;
  UiElement* group;  // set while a child of a group, menu or list
  UiPage* in_page;   // set while in the page's element list
  UiPage* page;
  const UiElementClass* klass;
  UiAnimationPlayer* player;
  uint8_t animation_mode;
  uint32_t identifier;
  LayoutNodeItem* node;
  uint32_t flags;
  uint32_t sound_first;
  uint32_t sound_second;
  float position[3];
  float rotation[3];
  float size[3];
  float scale[3];
  float color[4];
  UiElement* first_child;  // group kinds only
  UiElement* last_child;
};

enum : uint8_t {
  UI_COMMAND_NONE = 0,
  UI_COMMAND_STOP = 1,
  UI_COMMAND_JUMP = 2,
  UI_COMMAND_START = 3,
  UI_COMMAND_PLAY = 4,
  UI_COMMAND_SET = 5,
  UI_COMMAND_EVENT = 6,
  UI_COMMAND_ENTER = 7,
  UI_COMMAND_HIDE = 8,
  UI_COMMAND_CLOSE = 9,
};

struct UiSequenceCommand {
  uint8_t kind;
  uint8_t mode;
  uint32_t element;
  uint32_t animation;
  uint32_t label;
  uint32_t value;
  uint32_t pair_count;
  UiPropertyPair* pairs;
};

struct UiSequence {
  uint32_t name_hash;
  uint16_t frame;
  uint32_t command_count;
  UiSequenceCommand* commands;
};

enum : uint8_t { UI_REQUEST_PLAYING = 0x01, UI_REQUEST_MAIN = 0x02 };

struct UiSequenceRequest {
  UiSequenceRequest* next;
  UiSequenceRequest* previous;
  uint16_t current;
  uint16_t previous_frame;
  uint16_t end;  // 0xFFFF none
  int8_t step;
  uint8_t flags;
};

struct UiRequestList {
  UiSequenceRequest* first;
  UiSequenceRequest* last;
};

struct UiElementTable {
  UiElement** elements;
  uint64_t count;
  UiManager* manager;
};

struct UiSequenceTable {
  uint64_t count;
  UiSequence* sequences;  // one allocation
};

struct UiPage {
  UiPage* next;
  UiPage* previous;
  uint8_t accepts_input;
  uint32_t layout;
  UiLayoutRecord record;
  UiScreen* screen;
  UiElementTable table;
  LayoutNodeItem* nodes;
  UiSequenceTable sequences;
  UiRequestList requests;
  UiElement root;  // its children are the page's top-level elements
};

// The sink of layout events no screen handled.
struct UiEventSink;
struct UiEventSinkOps {
  int (*event)(UiEventSink* sink, UiPage* page, uint32_t value);
};
struct UiEventSink {
  const UiEventSinkOps* ops;
};

// ui_page_load's results.
enum : int { UI_PAGE_OK = 0, UI_PAGE_BAD = 1, UI_PAGE_NO_MEMORY = 2, UI_PAGE_CONFIG = 3, UI_PAGE_ABSENT = 4 };

int ui_page_load(UiManager* manager, UiPage** page, UiScreen* screen, uint32_t layout, const float origin[3]);
UiElement* ui_page_find_element(const UiElementTable* table, uint32_t identifier);
int ui_page_request_action(UiRequestList* list, uint16_t frame, int keep);
int ui_action_play(UiElementTable* table, uint32_t element, uint32_t animation, uint8_t mode, uint16_t start);
const UiSequence* ui_action_find(const UiSequenceTable* table, uint32_t name_hash);
const UiSequence* ui_sequence_find(const UiSequenceTable* table, uint16_t frame);
// 0 ok (count 0 gives an empty table), 1 malformed, 2 out of memory; the table is left
// empty on failure.
int ui_sequence_table_parse(const uint8_t* data, uint64_t length, UiSequenceTable* table);
void ui_sequence_table_free(UiSequenceTable* table);
// One page's share of the step: 0, or the failing command's status.
int ui_page_step_sequences(UiPage* page);
// Activity of the page's top-level elements and its root: 1, else 0 with *err.
int ui_page_set_active(UiPage* page, int active, uint32_t* err);

// Players.
void ui_player_start(UiAnimationPlayer* player, uint8_t mode, uint16_t start);
void ui_player_apply(UiElement* element, uint16_t page_frame);
void ui_player_step(UiAnimationPlayer* player, uint8_t mode);
int16_t ui_track_value(const UiAnimationTrack* track, uint16_t frame);

// Elements.
const UiPropertyTable* ui_base_properties(void);
const UiElementClass* ui_group_class(void);
void ui_element_init(UiElement* element, const float base[3]);
void ui_element_set_node(UiElement* element, uint32_t identifier, uint32_t node_flags, LayoutNodeItem* item);
int ui_element_add(UiPage* page, UiElement* element);
void ui_element_unlink(UiElement* element);
void ui_element_destroy_base(UiElement* element);
void ui_page_destroy_elements(UiPage* page);
void ui_element_set_visible(UiElement* element, int on);
int ui_element_set_active(UiElement* element, int on, uint32_t* err);
void ui_element_set_size(UiElement* element, float w, float h, float d);
void ui_element_set_color(UiElement* element, float c0, float c1, float c2, float c3);
void ui_element_get_size(UiElement* element, float out[3]);
void ui_element_animate(UiElement* element, uint16_t frame);
void ui_element_attach_player(UiElement* element, UiAnimationPlayer* player, uint8_t mode, uint16_t start);
// Starts the sequence in the node's slot: 0, or 12 when the request cannot be made.
int ui_element_start_sequence(UiElement* element, uint32_t slot, int keep);

void ui_group_init(UiElement* element, const float origin[3]);
void ui_group_add_child(UiElement* group, UiElement* child);
void ui_group_remove_child(UiElement* group, UiElement* child);

// The builder's results.
enum : int { UI_BUILD_OK = 0, UI_BUILD_BAD = 1, UI_BUILD_CONFIG = 2, UI_BUILD_NO_MEMORY = 3 };
int ui_layout_build_elements(UiPage* page, const uint8_t* nodes, uint64_t length, const float base[3]);

// The UI_ACTION_FAILURE and UI_NODE_CONFIG_FAILURE records printed so far.
uint32_t ui_action_failure_records(void);
uint32_t ui_node_config_failure_records(void);
