#include "audio/game/speech/speech_system.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"
#include "host/services/host_context.h"

namespace {

uint32_t now(const SpeechSystem* s) { return s->context->tick_count.load(std::memory_order_relaxed); }

uint8_t code_byte2(uint32_t code) { return (uint8_t)(code >> 16); }
uint8_t code_byte3(uint32_t code) { return (uint8_t)(code >> 24); }

void sync_words(SpeechSystem* s) {
  s->words.schedule[0] = s->queue_busy;
  s->words.schedule[1] = s->play_busy;
  s->words.dispatch_group = s->plan.voice;
  s->words.dispatch[0] = s->plan.prefetch_busy;
  s->words.dispatch[1] = s->plan.group_cursor;
  s->words.dispatch[2] = s->plan.record_cursor;
}

void clear_plan(SpeechPlayPlan* plan) {
  memset(plan, 0, sizeof *plan);
  plan->voice = -1;
}

bool valid_slot(int32_t k) { return k >= 0 && k < (int32_t)SPEECH_REQUEST_SLOTS; }

// A non-follow-up request whose lifetime has run out (unsigned tick difference).
bool expired(const SpeechRequestSlot& r, uint32_t t) {
  uint32_t lifetime = r.event->lifetime;
  return lifetime != 0 && lifetime < (uint32_t)(t - r.time);
}

void drop_chain(SpeechSystem* s, int32_t k) {
  if (!valid_slot(k)) return;
  SpeechRequestSlot* r = &s->slots[k];
  if (r->follow_up || r->voice >= SPEECH_SYSTEM_VOICES) return;
  uint8_t v = r->voice;
  r->active = 0;
  if (s->head[v] == k) s->head[v] = -1;
  if (s->tail[v] == k) s->tail[v] = -1;
  uint16_t n = r->next;
  for (uint32_t links = 0; links < SPEECH_CHAIN_LINKS && n < SPEECH_REQUEST_SLOTS; ++links) {
    SpeechRequestSlot* f = &s->slots[n];
    if (!f->active || !f->follow_up) break;
    f->active = 0;
    if (s->tail[v] == (int32_t)n) s->tail[v] = -1;
    n = f->next;
  }
  if (s->queued[v] > 0) --s->queued[v];
}

// A slot for a request of priority p on voice v, or -1.
int32_t claim(SpeechSystem* s, uint32_t p, uint8_t v, bool follow) {
  for (int32_t i = 0; i < (int32_t)SPEECH_REQUEST_SLOTS; ++i)
    if (!s->slots[i].active) return i;
  uint32_t t = now(s);
  for (int32_t i = 0; i < (int32_t)SPEECH_REQUEST_SLOTS; ++i) {
    const SpeechRequestSlot& r = s->slots[i];
    if (r.follow_up || !r.event || (follow && i == s->head[v])) continue;
    if (!expired(r, t)) continue;
    drop_chain(s, i);
    return i;
  }
  for (int32_t i = 0; i < (int32_t)SPEECH_REQUEST_SLOTS; ++i) {
    const SpeechRequestSlot& r = s->slots[i];
    if (r.follow_up || r.voice != v || !r.event || (follow && i == s->head[v])) continue;
    if (r.event->priority > p) continue;
    // Evicted with its follow-ups, which nothing would reach again; the voice's head and
    // tail stay for the new request to overwrite (or, for a follow-up, to link from).
    int32_t head = s->head[v];
    int32_t tail = s->tail[v];
    drop_chain(s, i);
    s->head[v] = head;
    s->tail[v] = tail;
    return i;
  }
  return -1;
}

// The best queued request of voice v; with a follow list only events it names.
int32_t best_request(SpeechSystem* s, uint8_t v, const uint16_t* follow, uint32_t follow_count, bool restricted) {
  uint32_t t = now(s);
  int32_t best = -1;
  uint32_t best_priority = 0;
  uint32_t best_elapsed = 0;
  uint16_t best_sequence = 0;
  for (int32_t i = 0; i < (int32_t)SPEECH_REQUEST_SLOTS; ++i) {
    const SpeechRequestSlot& r = s->slots[i];
    if (!r.active || r.follow_up || r.voice != v || !r.event) continue;
    uint32_t elapsed = t - r.time;
    if (expired(r, t)) {
      drop_chain(s, i);
      continue;
    }
    if (s->mode[v] == 1 && (r.event->flags & SPEECH_EVENT_MODE1_FLOOR)) {
      uint16_t floor = 0;
      if (speech_event_table_floor(s->tables, code_byte2(r.code), code_byte3(r.code), &floor) &&
          r.event->priority < floor) {
        continue;
      }
    }
    if (restricted) {
      bool listed = false;
      for (uint32_t j = 0; j < follow_count && !listed; ++j) listed = follow[j] == r.event->id;
      if (!listed) continue;
    }
    uint32_t priority = r.event->priority;
    bool better = best < 0 || priority > best_priority ||
                  (priority == best_priority &&
                   (elapsed < best_elapsed || (elapsed == best_elapsed && r.sequence > best_sequence)));
    if (!better) continue;
    best = i;
    best_priority = priority;
    best_elapsed = elapsed;
    best_sequence = r.sequence;
  }
  return best;
}

uint16_t draw(GameRandom* g, uint32_t n) {
  uint32_t x = random_next(g);
  return (uint16_t)(((x >> 16) * n) >> 16);
}

int enqueue(SpeechSystem* s, const SpeechEventRequest* request, int32_t* queued) {
  uint32_t code = request->code;
  int32_t tag = -1;
  const SpeechEvent* event = speech_event_find(s->tables, code_byte2(code), code_byte3(code), code & 0xFFFF, &tag);
  if (!event || tag < 0 || tag >= (int32_t)SPEECH_SYSTEM_VOICES) return 0;
  uint8_t v = (uint8_t)tag;
  bool follow = (event->flags & SPEECH_EVENT_FOLLOW_UP) != 0;
  int32_t k;
  if (follow) {
    int32_t head = s->head[v];
    if (!valid_slot(head) || !valid_slot(s->tail[v]) || !s->slots[head].event) return 0;
    k = claim(s, s->slots[head].event->priority, v, true);
    if (k < 0) {
      drop_chain(s, head);
      return 0;
    }
  } else {
    uint16_t r = 0;
    int rc = speech_random_pick(&s->random, 100, -1, &r);
    if (rc != 0) return rc;
    if ((int32_t)event->chance < (int32_t)r) return 0;
    k = claim(s, event->priority, v, false);
    if (k < 0) return 0;
  }
  SpeechRequestSlot* slot = &s->slots[k];
  slot->event = event;
  slot->code = code;
  memset(slot->words, 0, sizeof slot->words);
  memcpy(slot->words, request->words, (size_t)request->count * sizeof(int32_t));
  slot->count = request->count;
  uint32_t t = now(s);
  slot->time = t;
  slot->sequence = t == s->latest_time ? (uint16_t)(s->latest_sequence + 1) : 0;
  s->latest_time = t;
  s->latest_sequence = slot->sequence;
  slot->voice = v;
  slot->follow_up = follow ? 1 : 0;
  slot->next = SPEECH_SLOT_NONE;
  slot->active = 1;
  if (follow) {
    int32_t tail = s->tail[v];
    if (valid_slot(tail) && tail != k) s->slots[tail].next = (uint16_t)k;
  } else {
    ++s->queued[v];
    s->head[v] = k;
  }
  s->tail[v] = k;
  *queued = 1;
  return 0;
}

}  // namespace

void speech_system_sync_words(SpeechSystem* system) {
  if (system) sync_words(system);
}

void speech_play_plan_clear(SpeechPlayPlan* plan) {
  if (plan) clear_plan(plan);
}

int speech_system_create(SpeechSystem* system, HostContext* context, SpeechEventTable* tables, GameRandom* random) {
  if (!system || !context || !tables || !random || system->created) return ZARN_EINVAL;
  for (uint32_t i = 0; i < SPEECH_EVENT_TABLES; ++i)
    if (tables[i].data) return ZARN_EBUSY;
  memset(system, 0, sizeof *system);
  system->context = context;
  system->tables = tables;
  uint32_t key = random_next(random);
  system->partition_key = key;
  speech_random_seed(&system->random, key);
  for (uint32_t v = 0; v < SPEECH_SYSTEM_VOICES; ++v) {
    system->tail[v] = -1;
    system->head[v] = -1;
    system->last_code[v] = -1;
  }
  for (SpeechRequestSlot& r : system->slots) r.next = SPEECH_SLOT_NONE;
  // The first request of any tick starts its sequence at 0.
  system->latest_time = now(system) - 1;
  system->size_denominator = SPEECH_SIZE_DENOMINATOR;
  clear_plan(&system->plan);
  system->created = 1;
  sync_words(system);
  return 0;
}

int speech_system_reset(SpeechSystem* system) {
  if (!system) return ZARN_EINVAL;
  if (system->queue_busy || system->play_busy || system->plan.bank) return ZARN_EBUSY;
  if (!system->created) return 0;
  for (SpeechRequestSlot& r : system->slots) {
    r.active = 0;
    r.event = nullptr;
  }
  clear_plan(&system->plan);
  system->created = 0;
  system->context = nullptr;
  system->tables = nullptr;
  sync_words(system);
  return 0;
}

int speech_system_return_bank(SpeechSystem* system) {
  if (!system || !system->created) return ZARN_EINVAL;
  if (system->queue_busy || system->play_busy) return ZARN_EBUSY;
  if (system->plan.bank) {
    speech_bank_return(system->plan.bank);
    system->plan.bank = nullptr;
  }
  return 0;
}

int speech_voice_mode_set(SpeechSystem* system, int32_t voice, int32_t mode) {
  if (!system || !system->created || voice < 0 || voice >= (int32_t)SPEECH_SYSTEM_VOICES || mode < 0 || mode > 2)
    return ZARN_EINVAL;
  system->mode[voice] = mode;
  return 0;
}

void speech_random_seed(SpeechRandom* random, uint32_t key) {
  if (!random) return;
  for (SpeechRandomEntry& e : random->history) e = SpeechRandomEntry{-1, -1};
  random->index = 0;
  random_seed(&random->random, key + (key << 16));
}

int speech_random_pick(SpeechRandom* random, int32_t n, int32_t key, uint16_t* out) {
  if (!random || !out || n <= 0) return ZARN_EINVAL;
  uint32_t count = (uint32_t)n;
  uint16_t value = draw(&random->random, count);
  if (key == -1) {
    *out = value;
    return 0;
  }
  int16_t k = (int16_t)key;
  uint32_t limit = count / 2 < 10 ? count / 2 : 10;
  int32_t best_depth = -1;
  uint16_t best = 0;
  bool taken = false;
  for (uint32_t candidate = 0; candidate < SPEECH_RANDOM_HISTORY && !taken; ++candidate) {
    uint16_t c = draw(&random->random, count);
    if (count < 2) {
      value = c;
      taken = true;
      break;
    }
    int32_t depth = -1;  // >= 0 once c is found among the recent picks
    uint32_t others = 0;
    for (uint32_t j = 0; j < SPEECH_RANDOM_HISTORY; ++j) {
      const SpeechRandomEntry& e = random->history[(random->index + SPEECH_RANDOM_HISTORY - j) % SPEECH_RANDOM_HISTORY];
      if (e.key != k) continue;
      if (e.value == (int16_t)c) {
        depth = (int32_t)others;
        break;
      }
      if (++others >= limit) break;
    }
    if (depth < 0) {
      value = c;
      taken = true;
    } else if (depth > best_depth) {
      best_depth = depth;
      best = c;
    }
  }
  if (!taken) value = best;
  random->index = (random->index + 1) % SPEECH_RANDOM_HISTORY;
  random->history[random->index] = SpeechRandomEntry{(int16_t)value, k};
  *out = value;
  return 0;
}

int speech_event_request(SpeechSystem* system, const SpeechEventRequest* request, int32_t* queued) {
  if (!system || !request || !queued || !system->created || request->count > SPEECH_REQUEST_WORDS)
    return ZARN_EINVAL;
  *queued = 0;
  if (system->queue_busy) return 0;
  system->queue_busy = 1;
  int rc = enqueue(system, request, queued);
  system->queue_busy = 0;
  return rc;
}

int speech_request_next(SpeechSystem* system, int32_t voice, int32_t* slot) {
  if (slot) *slot = -1;
  if (!system || !slot || voice < 0 || voice >= (int32_t)SPEECH_SYSTEM_VOICES || !system->created)
    return ZARN_EINVAL;
  uint8_t v = (uint8_t)voice;
  uint32_t last = (uint32_t)system->last_code[v];
  if ((last & 0xFFFF) != 0xFFFF) {
    const SpeechEvent* e = speech_event_find(system->tables, code_byte2(last), code_byte3(last), last & 0xFFFF, nullptr);
    if (e && (e->flags & SPEECH_EVENT_FOLLOW_LIST)) {
      int32_t k = best_request(system, v, e->follow_ids, e->follow_count, true);
      if (k >= 0) {
        *slot = k;
        return 0;
      }
    }
  }
  *slot = best_request(system, v, nullptr, 0, false);
  return 0;
}

int speech_request_supersede(SpeechSystem* system, int32_t slot) {
  if (!system || !system->created || !valid_slot(slot) || !system->slots[slot].active) return ZARN_EINVAL;
  const SpeechRequestSlot& k = system->slots[slot];
  for (int32_t i = 0; i < (int32_t)SPEECH_REQUEST_SLOTS; ++i) {
    const SpeechRequestSlot& r = system->slots[i];
    if (i == slot || !r.active || r.follow_up || r.voice != k.voice) continue;
    if (r.event && (r.event->flags & SPEECH_EVENT_KEEP)) continue;
    int32_t age = (int32_t)(r.time - k.time);  // wrap-safe: negative is earlier
    if (age < 0 || (age == 0 && r.sequence < k.sequence)) drop_chain(system, i);
  }
  return 0;
}

bool speech_request_repeat_allowed(const SpeechSystem* system, int32_t slot) {
  if (!system || !system->created || !valid_slot(slot)) return false;
  const SpeechRequestSlot& r = system->slots[slot];
  if (!r.event || r.voice >= SPEECH_SYSTEM_VOICES) return false;
  uint8_t v = r.voice;
  if (r.event->id != ((uint32_t)system->last_code[v] & 0xFFFF)) return true;
  int32_t limit = r.event->repeat_limit;
  return !(limit > 0 && system->plays[v] >= limit);
}

int speech_voice_count_play(SpeechSystem* system, int32_t voice, uint32_t code) {
  if (!system || voice < 0 || voice >= (int32_t)SPEECH_SYSTEM_VOICES || !system->created) return ZARN_EINVAL;
  if ((code & 0xFFFF) == ((uint32_t)system->last_code[voice] & 0xFFFF)) {
    ++system->plays[voice];
  } else {
    system->last_code[voice] = (int32_t)code;
    system->plays[voice] = 1;
  }
  return 0;
}

int speech_request_finish(SpeechSystem* system, int32_t slot) {
  if (!system || !system->created || !valid_slot(slot)) return ZARN_EINVAL;
  drop_chain(system, slot);
  return 0;
}

void speech_request_drop(SpeechSystem* system, int32_t slot) {
  if (!system || !system->created) return;
  drop_chain(system, slot);
}

int speech_archive_list_create(SpeechArchiveList** slot) {
  if (!slot) return ZARN_EINVAL;
  if (*slot) return 0;
  SpeechArchiveList* list = static_cast<SpeechArchiveList*>(calloc(1, sizeof(SpeechArchiveList)));
  if (!list) return ZARN_ENOMEM;
  *slot = list;
  return 0;
}

int speech_archive_list_open(SpeechArchiveList* list) {
  if (!list) return ZARN_EINVAL;
  return list->banks.slots ? 0 : speech_bank_table_create(&list->banks);
}

int speech_archive_list_release_banks(SpeechArchiveList* list) {
  if (!list) return ZARN_EINVAL;
  for (uint32_t i = 0; list->banks.slots && i < list->banks.length; ++i) {
    int rc = speech_bank_remove(&list->banks, (int32_t)i);
    if (rc != 0) return rc;
  }
  return 0;
}

int speech_archive_list_free(SpeechArchiveList* list) {
  if (!list) return ZARN_EINVAL;
  for (const SpeechEventTable& t : list->tables) {
    if (t.data) return ZARN_EBUSY;
  }
  if (list->banks.slots) {
    int rc = speech_bank_table_destroy(&list->banks);
    if (rc != 0) return rc;
    list->banks = SpeechBankTable{};
  }
  list->system = nullptr;
  return 0;
}

int speech_system_busy(const SpeechSystem* system) {
  return system && (system->queue_busy || system->play_busy || system->plan.prefetch_busy) ? 1 : 0;
}

int speech_system_holds(const SpeechSystem* system) {
  if (!system) return 0;
  if (system->created || system->plan.voice != -1 || system->plan.bank) return 1;
  for (const SpeechRequestSlot& r : system->slots) {
    if (r.active) return 1;
  }
  for (uint32_t i = 0; system->tables && i < SPEECH_EVENT_TABLES; ++i) {
    if (system->tables[i].data) return 1;
  }
  return 0;
}
