// Pages: loading, the sequence timeline, animation players, the element base and the group.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/float/x87_expr.h"
#include "ui/core/ui_draw.h"
#include "ui/core/ui_page.h"

namespace {

// Builds a screen's pages from layout data, plays their timelines and releases them. Each step
// moves every request's playhead by at most one frame, runs the commands of the frame it was on,
// then hands the page frame to the elements, whose players write animated values through the
// property table. Commands can add requests, replace players or change the screen's phase, so the
// request list and each element's player slot are the state that timeline and elements share.
// Elements hang in the list of either the page root or a group, and that link must be in place
// before destruction can take them out again.
uint32_t g_action_failures = 0;

uint16_t rd16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
// Assembles the value byte by byte, low byte first, so layout data may sit at any alignment and
// the result does not depend on the host's byte order.
uint32_t rd32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Keeps the first error only: once the manager holds a code, later ones are dropped. A failure
// that brought no code is stored as 5, because 0 would read as no error.
void latch(UiManager* m, uint32_t e) {
  if (m && !m->error) m->error = e ? e : 5;
}

// ---- child lists ----

void list_append(UiElement* owner, UiElement* child) {
  child->previous = owner->last_child;
  child->next = nullptr;
  if (owner->last_child) owner->last_child->next = child;
  else owner->first_child = child;
  owner->last_child = child;
}

// The ends of the list move only when the child really is that end, so a child with no links that
// is not the owner's first or last changes nothing. Its owner, group and in_page fields are left
// for the caller to clear.
void list_remove(UiElement* owner, UiElement* child) {
  if (child->previous) child->previous->next = child->next;
  else if (owner->first_child == child) owner->first_child = child->next;
  if (child->next) child->next->previous = child->previous;
  else if (owner->last_child == child) owner->last_child = child->previous;
  child->next = nullptr;
  child->previous = nullptr;
}

// ---- the base property table ----

void base_set(UiElement* e, uint16_t id, float v) {
  // Ids 2, 8 and 11 have no case and are ignored, so the third component of position, size and
  // scale cannot be animated here.
  switch (id) {
    case 0:
    case 1: e->position[id] = v; break;
    case 3:
    case 4:
    case 5: {
      // The layouts were authored against 3.14, not pi.
      float r = v * 3.14f;
      // Degrees become radians: 90 gives 282.6 / 180, about 1.57.
      e->rotation[id - 3] = r / 180.0f;
      break;
    }
    case 6:
    case 7: e->size[id - 6] = v; break;
    case 9:
    // Scale arrives in percent, so 150 is stored as 1.5.
    case 10: e->scale[id - 9] = v / 100.0f; break;
    case 12: {
      // The low six bits of the whole number replace flag bits 13 to 18 and leave the rest alone.
      // A value of 5 sets 0xA000; the initial flags hold 9 in this field.
      uint32_t bits = (uint32_t)(int32_t)v & 0x3Fu;
      e->flags = (e->flags & ~(0x3Fu << 13)) | (bits << 13);
      break;
    }
    case 13:
    case 14:
    case 15:
    case 16: e->color[id - 13] = v / 255.0f; break;
    default: break;
  }
}

void base_set_list(UiElement* e, const UiPropertyPair* pairs, uint32_t count) {
  if (!e || !pairs) return;
  for (uint32_t i = 0; i < count; ++i) {
    // Goes through the element's own setter when it has one, so a class that replaces the property
    // table also receives values set by a list.
    if (e->properties && e->properties->set) e->properties->set(e, pairs[i].id, (float)pairs[i].value);
    else base_set(e, pairs[i].id, (float)pairs[i].value);
  }
}

const UiPropertyTable kBaseProperties = {base_set, base_set_list, nullptr};

// ---- the group class ----

void element_frame(UiElement* e, uint16_t frame) {
  if (e->klass && e->klass->frame) {
    e->klass->frame(e, frame);
  } else {
    ui_element_animate(e, frame);
  }
}

void group_destroy(UiElement* g) {
  UiElement* c = g->first_child;
  while (c) {
    // The next pointer is read first, because destroying the child unlinks it and clears its links
    // before it is freed. The group owns its children, so they must be heap blocks.
    UiElement* next = c->next;
    if (c->klass && c->klass->destroy) c->klass->destroy(c);
    else ui_element_destroy_base(c);
    free(c);
    c = next;
  }
  g->first_child = g->last_child = nullptr;
  ui_element_destroy_base(g);
}

void group_frame(UiElement* g, uint16_t frame) {
  for (UiElement* c = g->first_child; c; c = c->next) element_frame(c, frame);
  ui_element_animate(g, frame);
}

// Stops at the first child that refuses. Children before it keep the new state while the group's
// own flag stays as it was, so a failure can leave the group half switched.
int group_set_active(UiElement* g, int on, uint32_t* err) {
  for (UiElement* c = g->first_child; c; c = c->next)
    if (!ui_element_set_active(c, on, err)) return 0;
  if (on) g->flags |= UI_ELEMENT_ACTIVE;
  else g->flags &= ~UI_ELEMENT_ACTIVE;
  return 1;
}

// Children are asked in list order and the first to set handled ends the walk. A group that takes
// no input still returns 1 and leaves handled untouched, since 0 is kept for errors.
int group_input(UiElement* g, UiInputContext* input, int* handled, uint32_t* err) {
  if (g->flags & UI_ELEMENT_NO_INPUT) return 1;
  for (UiElement* c = g->first_child; c; c = c->next) {
    if (!c->klass || !c->klass->input) continue;
    if (!c->klass->input(c, input, handled, err)) return 0;
    if (handled && *handled) return 1;
  }
  return 1;
}

const UiElementClass kGroupClass = {ui_group_draw, group_destroy, group_frame, group_set_active,
                                    group_input, nullptr, nullptr, nullptr};

// ---- requests ----

UiSequenceRequest* request_append(UiRequestList* list, uint16_t frame, uint8_t flags) {
  UiSequenceRequest* r = (UiSequenceRequest*)calloc(1, sizeof *r);
  if (!r) return nullptr;
  r->current = frame;
  // 0xFFFF differs from any real frame, so the first step sees a change and runs the commands of
  // the starting frame.
  r->previous_frame = 0xFFFF;
  r->end = 0xFFFF;
  r->step = 1;
  r->flags = flags;
  r->previous = list->last;
  if (list->last) list->last->next = r;
  else list->first = r;
  list->last = r;
  return r;
}

void request_remove(UiRequestList* list, UiSequenceRequest* r) {
  if (r->previous) r->previous->next = r->next;
  else list->first = r->next;
  if (r->next) r->next->previous = r->previous;
  else list->last = r->previous;
  free(r);
}

void requests_free(UiRequestList* list) {
  while (list->first) request_remove(list, list->first);
}

// ---- the sequence step ----

int run_command(UiPage* page, UiSequenceRequest* r, const UiSequence* seq, const UiSequenceCommand* c) {
  UiScreen* screen = page->screen;
  UiManager* m = page->table.manager;
  switch (c->kind) {
    // Only clears the flag. The frame's remaining commands still run, and the step removes the
    // request after them.
    case UI_COMMAND_STOP: r->flags &= (uint8_t)~UI_REQUEST_PLAYING; return 0;
    case UI_COMMAND_JUMP: {
      const UiSequence* to = ui_action_find(&page->sequences, c->label);
      // The step has already advanced current, so this overrides the advance. From frame 10,
      // current is 11 when the command runs; a jump to frame 5 plays 5 next. A jump to frame 10
      // itself makes current equal previous_frame, and the playhead rests there without running
      // the commands again.
      if (to) r->current = to->frame;
      return 0;
    }
    case UI_COMMAND_START: {
      const UiSequence* to = ui_action_find(&page->sequences, c->label);
      if (to && !request_append(&page->requests, to->frame, UI_REQUEST_PLAYING)) return 2;
      return 0;
    }
    case UI_COMMAND_PLAY: {
      // The sequence's own frame becomes the start offset, which ties a synced animation to this
      // point of the timeline. Result 1, an absent element or animation, is deliberately passed
      // over below.
      int rc = ui_action_play(&page->table, c->element, c->animation, c->mode, seq->frame);
      if (rc == 2) return 2;
      if (rc == 3) return 1;
      return 0;
    }
    case UI_COMMAND_SET: {
      UiElement* e = ui_page_find_element(&page->table, c->element);
      if (e) {
        // The player goes first, otherwise a running animation would overwrite the values set here
        // when the elements are animated later in the same step.
        free(e->player);
        e->player = nullptr;
        if (e->properties && e->properties->set_list) e->properties->set_list(e, c->pairs, c->pair_count);
      }
      return 0;
    }
    case UI_COMMAND_EVENT: {
      if (!screen || !screen->handlers || !screen->handlers->layout_event) return 3;
      // The screen's handler comes first, and a nonzero answer ends the event. Only a declined
      // event reaches the manager's sink, and having no sink is not an error.
      if (screen->handlers->layout_event(screen, page, c->value)) return 0;
      UiEventSink* sink = m ? (UiEventSink*)m->event_sink : nullptr;
      if (!sink) return 0;
      if (!sink->ops || !sink->ops->event) return 3;
      return sink->ops->event(sink, page, c->value) ? 0 : 2;
    }
    case UI_COMMAND_ENTER:
      if (!screen) return 1;
      ui_screen_set_phase(screen, SCREEN_PHASE_ENTERING);
      return 0;
    case UI_COMMAND_HIDE: {
      uint32_t e = 0;
      // The phase changes only after every element has accepted being deactivated; a refusal is
      // latched in the manager and fails the command.
      if (!ui_page_set_active(page, 0, &e)) {
        latch(m, e);
        return 1;
      }
      if (screen) ui_screen_set_phase(screen, SCREEN_PHASE_HIDING);
      return 0;
    }
    case UI_COMMAND_CLOSE:
      r->flags &= (uint8_t)~UI_REQUEST_PLAYING;
      if (screen) ui_screen_set_phase(screen, SCREEN_PHASE_CLOSING);
      return 0;
    default: return 0;
  }
}

}  // namespace

uint32_t ui_action_failure_records(void) { return g_action_failures; }

// ---- sequence tables ----

void ui_sequence_table_free(UiSequenceTable* table) {
  if (!table) return;
  free(table->sequences);
  table->sequences = nullptr;
  table->count = 0;
}

// Works in two passes: the first checks every length and counts commands and pairs, the second
// fills one block of exactly that size without checking again. Any new opcode therefore needs its
// size check in the first pass and its decoding in the second.
int ui_sequence_table_parse(const uint8_t* data, uint64_t length, UiSequenceTable* table) {
  if (!table) return 1;
  table->count = 0;
  table->sequences = nullptr;
  if (!data || length < 4) return 1;
  uint64_t n = rd32(data);
  // Each record takes at least 12 bytes after the 4-byte count, so this bounds the count before
  // anything is multiplied into an allocation size. One record holding a single 8-byte jump makes
  // a 24-byte table: 12 is within the 20 bytes left.
  if (n * 12 > length - 4) return 1;
  uint64_t commands = 0, pairs = 0, at = 4;
  for (uint64_t i = 0; i < n; ++i) {
    if (at + 12 > length) return 1;
    const uint8_t* r = data + at;
    uint64_t rl = rd32(r + 4);
    uint64_t cc = rd16(r + 10);
    // The record length covers its 12-byte header and all its commands, and each command needs at
    // least 4 bytes. Lengths are held in 64 bits, so these sums cannot wrap.
    if (rl < 12 || at + rl > length || 12 + 4 * cc > rl) return 1;
    uint64_t c = 12;
    for (uint64_t k = 0; k < cc; ++k) {
      if (c + 4 > rl) return 1;
      uint8_t op = r[c];
      uint64_t cl = rd16(r + c + 2);
      if (cl < 4 || c + cl > rl) return 1;
      uint64_t need = 4;
      if (op == 17 || op == 18 || op == 48) need = 8;
      else if (op == 32) need = 13;
      else if (op == 33) {
        if (cl < 12) return 1;
        // A command with 3 pairs needs 12 + 12 = 24 bytes. The pair count is added before the
        // check below, but a count that does not fit rejects the whole table.
        need = 12 + 4 * (uint64_t)rd32(r + c + 8);
        pairs += rd32(r + c + 8);
      }
      if (cl < need) return 1;
      c += cl;
    }
    commands += cc;
    at += rl;
  }
  if (n == 0) return 0;
  // Sequences, commands and pairs share the block in that order, from strictest to loosest
  // alignment. The commands and pairs pointers point inside it, so freeing sequences releases
  // everything.
  uint64_t bytes = n * sizeof(UiSequence) + commands * sizeof(UiSequenceCommand) + pairs * sizeof(UiPropertyPair);
  uint8_t* block = (uint8_t*)calloc(1, bytes);
  if (!block) return 2;
  UiSequence* seqs = (UiSequence*)block;
  UiSequenceCommand* cmd = (UiSequenceCommand*)(block + n * sizeof(UiSequence));
  UiPropertyPair* pair = (UiPropertyPair*)((uint8_t*)cmd + commands * sizeof(UiSequenceCommand));
  at = 4;
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* r = data + at;
    UiSequence* s = &seqs[i];
    s->name_hash = rd32(r);
    s->frame = rd16(r + 8);
    s->command_count = rd16(r + 10);
    s->commands = s->command_count ? cmd : nullptr;
    uint64_t c = 12;
    for (uint32_t k = 0; k < s->command_count; ++k) {
      const uint8_t* p = r + c;
      UiSequenceCommand* out = cmd++;
      switch (p[0]) {
        case 16: out->kind = UI_COMMAND_STOP; break;
        case 17: out->kind = UI_COMMAND_JUMP; out->label = rd32(p + 4); break;
        case 18: out->kind = UI_COMMAND_START; out->label = rd32(p + 4); break;
        case 32:
          out->kind = UI_COMMAND_PLAY;
          out->element = rd32(p + 4);
          out->animation = rd32(p + 8);
          out->mode = p[12];
          break;
        case 33:
          out->kind = UI_COMMAND_SET;
          out->element = rd32(p + 4);
          out->pair_count = rd32(p + 8);
          out->pairs = out->pair_count ? pair : nullptr;
          for (uint32_t j = 0; j < out->pair_count; ++j) {
            pair->id = rd16(p + 12 + 4 * j);
            pair->value = (int16_t)rd16(p + 14 + 4 * j);
            ++pair;
          }
          break;
        case 48: out->kind = UI_COMMAND_EVENT; out->value = rd32(p + 4); break;
        case 65: out->kind = UI_COMMAND_CLOSE; break;
        case 66: out->kind = UI_COMMAND_ENTER; break;
        case 67: out->kind = UI_COMMAND_HIDE; break;
        // Unknown opcodes keep their place as commands that do nothing; their length still has to
        // be valid so that the walk can step over them.
        default: out->kind = UI_COMMAND_NONE; break;
      }
      c += rd16(p + 2);
    }
    at += rd32(r + 4);
  }
  table->sequences = seqs;
  table->count = n;
  return 0;
}

const UiSequence* ui_action_find(const UiSequenceTable* table, uint32_t name_hash) {
  if (!table) return nullptr;
  for (uint64_t i = 0; i < table->count; ++i)
    if (table->sequences[i].name_hash == name_hash) return &table->sequences[i];
  return nullptr;
}

const UiSequence* ui_sequence_find(const UiSequenceTable* table, uint16_t frame) {
  if (!table) return nullptr;
  for (uint64_t i = 0; i < table->count; ++i)
    if (table->sequences[i].frame == frame) return &table->sequences[i];
  return nullptr;
}

int ui_page_request_action(UiRequestList* list, uint16_t frame, int keep) {
  if (!list) return 1;
  // Without keep, the new request takes the place of the main one, so a list holds at most one
  // main request. With keep it runs beside the others. The old main request is already gone if the
  // allocation then fails.
  if (!keep) {
    for (UiSequenceRequest* r = list->first; r; r = r->next) {
      if (r->flags & UI_REQUEST_MAIN) {
        request_remove(list, r);
        // The loop must end here, since r has just been freed.
        break;
      }
    }
  }
  uint8_t flags = keep ? (uint8_t)UI_REQUEST_PLAYING : (uint8_t)(UI_REQUEST_PLAYING | UI_REQUEST_MAIN);
  return request_append(list, frame, flags) ? 0 : 2;
}

int ui_page_step_sequences(UiPage* page) {
  if (!page) return 1;
  UiSequenceRequest* r = page->requests.first;
  while (r) {
    // Read before the commands run, because r may be freed below. A request started by the last
    // one in the list is therefore first played on the next step.
    UiSequenceRequest* next = r->next;
    // A playhead that has not moved does nothing, so the commands of a frame it rests on run once
    // and not on every step.
    if (r->current != r->previous_frame) {
      r->previous_frame = r->current;
      bool advance = r->end == 0xFFFF || (r->step > 0 && r->current < r->end) || (r->step < 0 && r->current > r->end);
      if (advance) r->current = (uint16_t)(r->current + r->step);
      const UiSequence* seq = ui_sequence_find(&page->sequences, r->previous_frame);
      if (seq) {
        for (uint32_t i = 0; i < seq->command_count; ++i) {
          int st = run_command(page, r, seq, &seq->commands[i]);
          if (st) {
            ++g_action_failures;
            UiManager* m = page->table.manager;
            fprintf(stderr,
                    "UI_ACTION_FAILURE status=%d action=%u previous=%u current=%u cursor=%zu id=%u commands=%zu "
                    "context=%d native=%d\n",
                    st, (unsigned)r->previous_frame, (unsigned)r->previous_frame, (unsigned)r->current, (size_t)i,
                    (unsigned)seq->name_hash, (size_t)seq->command_count,
                    page->screen ? (int)page->screen->identity : 0, m ? (int)m->error : 0);
            // Leaves before the elements are animated. The request stays in the list with
            // previous_frame already set, so the failed frame is not retried unless the playhead
            // comes back to it.
            return st;
          }
        }
      }
    }
    if (!(r->flags & UI_REQUEST_PLAYING)) request_remove(&page->requests, r);
    r = next;
  }
  // The page frame is the main request's position, else that of the first request, else 0xFFFF
  // when none is left. It is taken after the commands, so jumps and removals of this step already
  // count.
  uint16_t frame = 0xFFFF;
  if (page->requests.first) frame = page->requests.first->current;
  for (UiSequenceRequest* q = page->requests.first; q; q = q->next) {
    if (q->flags & UI_REQUEST_MAIN) {
      frame = q->current;
      break;
    }
  }
  for (UiElement* e = page->root.first_child; e; e = e->next) element_frame(e, frame);
  ui_element_animate(&page->root, frame);
  return 0;
}

// Returns 1 for success, the reverse of ui_page_step_sequences. The first failing page puts its
// status in err, and the pages after it are not stepped.
int ui_page_update_sequences(UiScreen* screen, uint32_t* err) {
  if (err) *err = 0;
  if (!screen) return 1;
  for (UiPage* p = screen->pages_first; p; p = p->next) {
    int st = ui_page_step_sequences(p);
    if (st) {
      if (err) *err = (uint32_t)st;
      return 0;
    }
  }
  return 1;
}

int ui_page_set_active(UiPage* page, int active, uint32_t* err) {
  if (!page) {
    if (err) *err = 22;
    return 0;
  }
  for (UiElement* e = page->root.first_child; e; e = e->next)
    if (!ui_element_set_active(e, active, err)) return 0;
  if (active) page->root.flags |= UI_ELEMENT_ACTIVE;
  else page->root.flags &= ~UI_ELEMENT_ACTIVE;
  return 1;
}

// ---- players ----

void ui_player_start(UiAnimationPlayer* p, uint8_t mode, uint16_t start) {
  if (!p) return;
  uint8_t m = mode & 7;
  uint16_t length = p->animation ? p->animation->length : 0;
  if (m == UI_PLAY_BACKWARD) {
    p->direction = 1;
    p->current = length ? (uint16_t)(length - 1) : 0;
  } else if (m == UI_PLAY_SYNCED) {
    p->start_offset = start;
  }
}

// Each key's frames count leads from the key before it, and the first key's count is not read.
// With counts 0, 10, 5, frame 12 lies 2 frames into the 5 between the second and third keys. Past
// the last key its value holds. The cast drops fractions, so animated values are whole numbers.
int16_t ui_track_value(const UiAnimationTrack* t, uint16_t frame) {
  if (!t || !t->keys) return 0;
  if (t->key_count < 2) return t->keys[0].value;
  uint32_t start = 0;
  for (uint32_t i = 1; i < t->key_count; ++i) {
    uint32_t end = start + t->keys[i].frames;
    if (end >= frame) {
      // A zero-frame key would divide by nothing: it takes its own value at once.
      if (t->keys[i].frames == 0) return t->keys[i].value;
      float v = x87_lerp_i16((int32_t)(frame - start), t->keys[i].frames, t->keys[i].value, t->keys[i - 1].value);
      return (int16_t)v;
    }
    start = end;
  }
  return t->keys[t->key_count - 1].value;
}

void ui_player_apply(UiElement* e, uint16_t page_frame) {
  UiAnimationPlayer* p = e ? e->player : nullptr;
  if (!p || !p->animation) return;
  // A synced player takes its position from the page frame: started at 30, page frame 34 shows
  // animation frame 4. Before the start it does nothing.
  if ((e->animation_mode & 7) == UI_PLAY_SYNCED && p->start_offset != 0xFFFF) {
    if (page_frame < p->start_offset || (uint16_t)(page_frame - p->start_offset) == p->current) return;
    p->current = (uint16_t)(page_frame - p->start_offset);
  }
  const UiAnimation* a = p->animation;
  // Skips a frame already written and any position past the end, so a finished synced animation
  // leaves its last values in place.
  if (p->current == p->last_applied || p->current >= a->length) return;
  for (uint32_t i = 0; i < a->track_count; ++i) {
    float v = (float)ui_track_value(&a->tracks[i], p->current);
    if (e->properties && e->properties->set) e->properties->set(e, a->tracks[i].property, v);
  }
  p->last_applied = p->current;
}

// Synced players fall to the default case, since ui_player_apply positions them. Forward over 3
// frames stays at 2, or returns to 0 with the wrap bit.
void ui_player_step(UiAnimationPlayer* p, uint8_t mode) {
  if (!p || !p->animation) return;
  uint16_t length = p->animation->length;
  uint16_t last = length ? (uint16_t)(length - 1) : 0;
  bool wrap = (mode & UI_PLAY_WRAP) != 0;
  switch (mode & 7) {
    case UI_PLAY_FORWARD:
      if ((uint32_t)p->current + 1 >= length) p->current = wrap ? 0 : last;
      else ++p->current;
      break;
    case UI_PLAY_BACKWARD:
      if (p->current == 0) p->current = wrap ? last : 0;
      else --p->current;
      break;
    case UI_PLAY_PING_PONG:
      if (!p->direction) {
        if ((uint32_t)p->current + 1 >= length) {
          // The turn uses up a step without moving, so each end shows twice: 3 frames play as 0,
          // 1, 2, 2, 1, 0, 0, 1. The wrap bit has no effect in this mode.
          p->direction = 1;
          p->current = last;
        } else {
          ++p->current;
        }
      } else if (p->current == 0) {
        p->direction = 0;
        p->current = 0;
      } else {
        --p->current;
      }
      break;
    default: break;
  }
}

// Returns 0 when playing, 1 for an unknown element or animation, 2 out of memory, 3 without a
// manager or when the element refuses the animation. The old player is replaced only once all of
// this has succeeded.
int ui_action_play(UiElementTable* table, uint32_t element, uint32_t animation, uint8_t mode, uint16_t start) {
  if (!table || !table->manager) return 3;
  UiElement* e = ui_page_find_element(table, element);
  const UiAnimation* a = ui_animation_find(table->manager, animation);
  if (!e || !a) return 1;
  if (e->properties && e->properties->accept && !e->properties->accept(e, a)) return 3;
  UiAnimationPlayer* p = (UiAnimationPlayer*)calloc(1, sizeof *p);
  if (!p) return 2;
  p->animation = a;
  p->last_applied = 0xFFFF;
  p->current = 0;
  p->start_offset = 0xFFFF;
  p->direction = 0;
  ui_element_attach_player(e, p, mode, start);
  return 0;
}

// ---- elements ----

const UiPropertyTable* ui_base_properties(void) { return &kBaseProperties; }
const UiElementClass* ui_group_class(void) { return &kGroupClass; }

// Wipes the whole element, so it must not be used on one that is linked or owns a player. The
// class stays null, and ui_element_add refuses the element until one is set.
void ui_element_init(UiElement* e, const float base[3]) {
  if (!e) return;
  memset(e, 0, sizeof *e);
  e->properties = &kBaseProperties;
  e->flags = UI_ELEMENT_INITIAL_FLAGS;
  e->sound_first = 4;
  e->sound_second = 6;
  for (int i = 0; i < 3; ++i) {
    float v = base ? base[i] : 0.0f;
    e->position[i] = v;
    e->rotation[i] = v;
    e->size[i] = v;
    e->scale[i] = 1.0f;
  }
  for (int i = 0; i < 4; ++i) e->color[i] = 1.0f;
}

void ui_element_set_node(UiElement* e, uint32_t identifier, uint32_t node_flags, LayoutNodeItem* item) {
  if (!e) return;
  e->identifier = identifier;
  e->node = item;
  uint32_t f = node_flags & 0xFFFF;
  // Node bit 9 becomes visible, bit 6 option 1, bit 7 stays, and bits 0 to 4 move to 8 to 12. Node
  // flags 0x243 give 0x341, which turns the initial 0x1204B into 0x1234B.
  e->flags = (e->flags & ~0x1FC1u) | (f & 0x80) | ((f & 0x1F) << 8) | ((f >> 6) & 1) | ((f >> 3) & 0x40);
}

int ui_element_add(UiPage* page, UiElement* e) {
  if (!page || !e || !e->klass) return 0;
  // An element already in a list is refused, because appending would overwrite the links its
  // neighbours rely on.
  if (e->in_page || e->group || e->next || e->previous) return 0;
  e->page = page;
  e->owner = &page->root;
  list_append(&page->root, e);
  e->in_page = page;
  return 1;
}

void ui_element_unlink(UiElement* e) {
  if (!e) return;
  if (e->group) {
    list_remove(e->group, e);
    e->group = nullptr;
  } else if (e->in_page) {
    list_remove(&e->in_page->root, e);
    e->in_page = nullptr;
  }
}

void ui_element_destroy_base(UiElement* e) {
  if (!e) return;
  free(e->player);
  e->player = nullptr;
  ui_element_unlink(e);
}

void ui_page_destroy_elements(UiPage* page) {
  if (!page) return;
  // The table only refers to elements; they are freed through the root's list below. The root is
  // wiped last because each element unlinks itself from it while being destroyed.
  free(page->table.elements);
  page->table.elements = nullptr;
  page->table.count = 0;
  ui_layout_record_free(&page->record);
  UiElement* e = page->root.first_child;
  while (e) {
    UiElement* next = e->next;
    if (e->klass && e->klass->destroy) e->klass->destroy(e);
    else ui_element_destroy_base(e);
    free(e);
    e = next;
  }
  free(page->nodes);
  page->nodes = nullptr;
  free(page->root.player);
  requests_free(&page->requests);
  ui_sequence_table_free(&page->sequences);
  memset(&page->root, 0, sizeof page->root);
}

void ui_element_set_visible(UiElement* e, int on) {
  if (!e) return;
  if (on) e->flags |= UI_ELEMENT_VISIBLE;
  else e->flags &= ~UI_ELEMENT_VISIBLE;
}

int ui_element_set_active(UiElement* e, int on, uint32_t* err) {
  if (!e) return 1;
  if (e->klass && e->klass->set_active) return e->klass->set_active(e, on, err);
  if (on) e->flags |= UI_ELEMENT_ACTIVE;
  else e->flags &= ~UI_ELEMENT_ACTIVE;
  return 1;
}

void ui_element_set_size(UiElement* e, float w, float h, float d) {
  if (!e) return;
  if (e->klass && e->klass->set_size) {
    e->klass->set_size(e, w, h, d);
    return;
  }
  e->size[0] = w;
  e->size[1] = h;
  e->size[2] = d;
}

void ui_element_set_color(UiElement* e, float c0, float c1, float c2, float c3) {
  if (!e) return;
  if (e->klass && e->klass->set_color) {
    e->klass->set_color(e, c0, c1, c2, c3);
    return;
  }
  e->color[0] = c0;
  e->color[1] = c1;
  e->color[2] = c2;
  e->color[3] = c3;
}

void ui_element_get_size(UiElement* e, float out[3]) {
  if (!e || !out) return;
  if (e->klass && e->klass->get_size) {
    e->klass->get_size(e, out);
    return;
  }
  out[0] = e->size[0];
  out[1] = e->size[1];
  out[2] = e->size[2];
}

void ui_element_animate(UiElement* e, uint16_t frame) {
  if (!e || !e->player) return;
  // Applying comes before stepping, so a new forward animation shows frame 0 before it moves on.
  ui_player_apply(e, frame);
  ui_player_step(e->player, e->animation_mode);
}

// The element takes ownership and later calls free on the player, so it must come from malloc or
// calloc. Passing the current player again restarts it without freeing it.
void ui_element_attach_player(UiElement* e, UiAnimationPlayer* p, uint8_t mode, uint16_t start) {
  if (!e) return;
  if (e->player != p) free(e->player);
  e->player = p;
  e->animation_mode = mode;
  ui_player_start(p, mode, start);
}

// A missing node or page, a slot past 9 and the value 0xFFFF all mean there is nothing to start,
// and count as success.
int ui_element_start_sequence(UiElement* e, uint32_t slot, int keep) {
  if (!e || !e->node || slot >= 10 || !e->page) return 0;
  uint16_t frame = e->node->slots[slot];
  if (frame == 0xFFFF) return 0;
  return ui_page_request_action(&e->page->requests, frame, keep) ? 12 : 0;
}

void ui_group_init(UiElement* e, const float origin[3]) {
  ui_element_init(e, origin);
  if (!e) return;
  e->klass = &kGroupClass;
  e->first_child = e->last_child = nullptr;
}

// The child must not be in another list, since its links are overwritten. Its page field is not
// set here, and ui_element_start_sequence does nothing without it.
void ui_group_add_child(UiElement* g, UiElement* c) {
  if (!g || !c) return;
  list_append(g, c);
  c->owner = g;
  c->group = g;
  c->in_page = nullptr;
}

void ui_group_remove_child(UiElement* g, UiElement* c) {
  if (!g || !c) return;
  list_remove(g, c);
  if (c->group == g) c->group = nullptr;
}

UiElement* ui_page_find_element(const UiElementTable* table, uint32_t identifier) {
  if (!table || !table->elements) return nullptr;
  for (uint64_t i = 0; i < table->count; ++i)
    if (table->elements[i] && table->elements[i]->identifier == identifier) return table->elements[i];
  return nullptr;
}

// ---- pages ----

int ui_page_load(UiManager* manager, UiPage** out, UiScreen* screen, uint32_t layout, const float origin[3]) {
  if (!manager || !out || !screen || !origin || *out || !manager->layout_data || screen->manager != manager)
    return UI_PAGE_BAD;
  UiPage* p = (UiPage*)calloc(1, sizeof *p);
  if (!p) return UI_PAGE_NO_MEMORY;
  p->layout = layout;
  p->accepts_input = 1;
  ui_element_init(&p->root, origin);
  p->screen = screen;
  p->table.manager = manager;
  int rc = ui_layout_find(&p->record, manager->layout_data, manager->layout_size, layout);
  if (rc != UI_LAYOUT_FOUND) {
    free(p);
    return rc == UI_LAYOUT_ABSENT ? UI_PAGE_ABSENT : rc == UI_LAYOUT_NO_MEMORY ? UI_PAGE_NO_MEMORY : UI_PAGE_BAD;
  }
  // Up to this point a failure frees the page and leaves the screen and *out untouched. From here
  // on the page is linked, so later failures leave it in place for ui_screen_free_pages to
  // release.
  p->previous = screen->pages_last;
  if (screen->pages_last) screen->pages_last->next = p;
  else screen->pages_first = p;
  screen->pages_last = p;
  *out = p;
  rc = ui_sequence_table_parse(p->record.actions, p->record.actions_length, &p->sequences);
  if (rc) return rc == 2 ? UI_PAGE_NO_MEMORY : UI_PAGE_BAD;
  rc = ui_layout_build_elements(p, p->record.nodes, p->record.nodes_length, origin);
  p->record.nodes = nullptr;
  p->record.nodes_length = 0;
  p->record.actions = nullptr;
  p->record.actions_length = 0;
  if (rc == UI_BUILD_CONFIG) return UI_PAGE_CONFIG;
  if (rc == UI_BUILD_NO_MEMORY) return UI_PAGE_NO_MEMORY;
  if (rc) return UI_PAGE_BAD;
  return UI_PAGE_OK;
}

// Pointers to these pages held elsewhere, such as the one ui_page_load stored through out, are not
// cleared and must not be used afterwards.
void ui_screen_free_pages(UiScreen* screen) {
  if (!screen) return;
  UiPage* p = screen->pages_first;
  while (p) {
    UiPage* next = p->next;
    ui_page_destroy_elements(p);
    free(p);
    p = next;
  }
  screen->pages_first = nullptr;
  screen->pages_last = nullptr;
}

