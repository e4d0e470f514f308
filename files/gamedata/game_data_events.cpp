// Event selection fronted for the worker thread, the section-10 value, the marker record,
// and the high-score and location tables.
#include <string.h>

#include "files/gamedata/game_data.h"
#include "host/common/status.h"

namespace {

// Fronts the module's event selection and the service's small tables with calls that may come from
// the worker thread. A marshalled entry packs an op and its arguments and hands one half to the
// owner thread, where a switch picks the work; the local entries skip the hand-off. Work that may
// load data from a half holds the busy count from before the load until it is done, and each
// increment has its decrement on the same path. Event entries return 1 or 0 with an error, table
// entries a status code.
int fail(int* error, int code) {
  if (error) *error = code;
  return 0;
}

enum EventOp { EVENT_MODE, EVENT_TYPE, EVENT_SLOT, EVENT_COUNT, EVENT_NAME };

struct EventArgs {
  EventOp op;
  int32_t value;
  int32_t* out;
  const char* text;
};

void event_half(GameDataRequest* r) {
  GameDataService* s = r->service;
  EventArgs* a = (EventArgs*)r->arguments;
  // Raised before the load, because a call pumped during a file wait must find the service busy:
  // collect_work and apply_setup_half test this count and answer 16.
  s->busy++;
  int rc = game_data_load_error(s);
  // Event selection reports the load's own error, never the retiring mark.
  if (rc != 0 && a->op != EVENT_NAME && s->retiring) rc = s->sticky_error ? s->sticky_error : ZARN_EIO;
  const GameModuleLink* link = game_module_link();
  EventSetup* setup = s->event_mode ? link->event_setup(s->event_mode) : nullptr;
  // EVENT_NAME is let through without a set-up because it works on the event mode itself, which
  // its own case tests.
  if (rc == 0 && a->op != EVENT_NAME && !setup) rc = ZARN_ENOTSUP;
  if (rc == 0) {
    switch (a->op) {
      case EVENT_MODE:
        rc = link->event_setup_select_mode(setup, a->value);
        break;
      case EVENT_TYPE: {
        // The first byte of a section is its enable flag; a missing section counts as disabled.
        uint8_t enable = s->sections[1] ? s->sections[1][0] : 0;
        rc = link->event_setup_select_type(setup, a->value, s->session, s->profile, enable, a->out);
        break;
      }
      case EVENT_SLOT:
        rc = link->event_setup_select_slot(setup, a->value, a->out);
        break;
      case EVENT_COUNT:
        rc = link->event_setup_set_count(setup, a->value);
        *a->out = rc == 0 ? 1 : 0;
        // A count out of range is an answer, not a failure: 34 from the module becomes done with 0
        // in out. Any other error stays a failure.
        if (rc == ZARN_ERANGE) rc = 0;
        break;
      case EVENT_NAME:
        rc = s->event_mode ? link->event_mode_set_name(s->event_mode, a->text) : ZARN_ENOTSUP;
        break;
    }
  }
  s->busy--;
  r->done = rc == 0;
  r->error = rc;
}

int event_call(GameDataService* s, EventArgs* a, int* error) {
  // Without a place for the error the request is not posted at all.
  if (!error) return 0;
  *error = 0;
  if (!s) return fail(error, ZARN_EINVAL);
  GameDataRequest request = {s, event_half, a, 0, 0};
  return game_data_call_owner(&request, event_half, error);
}

// Owner-only entries: the owner check, then the load.
int owner_loaded(GameDataService* s, int* error) {
  if (!s) return fail(error, ZARN_EINVAL);
  if (!game_data_on_owner(s)) return fail(error, ZARN_EPERM);
  return game_data_ensure_loaded(s, error);
}

void apply_setup_half(GameDataRequest* r) {
  GameDataService* s = r->service;
  int rc = 0;
  // Unlike event_half, this does not stack on running work: a nonzero count, or a retiring or
  // reserved service, gives 16 before any load.
  if (s->retiring || s->image_reserved || s->busy != 0) {
    rc = ZARN_EBUSY;
  } else {
    s->busy++;
    rc = game_data_load_error(s);
    // This set-up is the session's own pointer, not the one event_half asks of the event mode.
    EventSetup* setup = s->session ? s->session->event_setup : nullptr;
    if (rc == 0 && !setup) rc = ZARN_EINVAL;
    if (rc == 0) game_module_link()->event_setup_to_profile(setup, s->profile);
    s->busy--;
  }
  r->done = rc == 0;
  r->error = rc;
}

enum TableOp { SECTION10_SET, SECTION10_GET, MARKER, HIGH_SCORES, LOCATION_VALUE, LOCATION_ENTRY };

// The op decides the meaning: value is the new value for SECTION10_SET and the key for the
// location ops, and out is a uint32_t*, a LocationEntry* or the address of a record pointer.
struct TableArgs {
  TableOp op;
  uint32_t value;
  void* out;
};

// With duplicate keys the first entry in table order wins.
const LocationEntry* location_find(const LocationTable* table, uint32_t key) {
  for (const LocationEntry& e : table->entries) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

// The no-load tables answer 16 unless the data is loaded, not retiring and the section is there.
int table_peek(const GameDataService* s, uint32_t section) {
  return s->loaded && !s->retiring && s->sections[section] ? 0 : ZARN_EBUSY;
}

int table_work(GameDataService* s, TableArgs* a) {
  // These two only hand out addresses, so they neither load nor touch the busy count. The marker
  // lives in section 13's block and its address dies with game_data_release; the high scores lie
  // inside the service itself.
  if (a->op == MARKER || a->op == HIGH_SCORES) {
    int rc = table_peek(s, a->op == MARKER ? 13 : 8);
    if (rc != 0) return rc;
    if (a->op == MARKER) {
      *(MarkerRecord**)a->out = &((MarkerSection*)s->sections[13])->marker;
    } else {
      *(HighScoreTables**)a->out = &s->high_scores;
    }
    return 0;
  }
  s->busy++;
  int rc = game_data_load_error(s);
  // Location lookups must pass this test too, although they read nothing from section 10.
  if (rc == 0 && (!s->active_context || !s->sections[10])) rc = ZARN_ENODATA;
  if (rc == 0) {
    SectionValueRecord* record = (SectionValueRecord*)s->sections[10];
    const LocationEntry* entry = nullptr;
    switch (a->op) {
      case SECTION10_SET:
        record->value = a->value;
        record->value_set = 1;
        break;
      case SECTION10_GET:
        // value_set tells a stored 0 from no value: before the first SECTION10_SET the zeroed
        // record gives 120.
        if (!record->value_set) rc = ZARN_ENODATA;
        else *(uint32_t*)a->out = record->value;
        break;
      case LOCATION_VALUE:
        // An unknown key gives 0 with no error, the same as an entry whose count is 0.
        entry = location_find(s->location_table, a->value);
        *(uint32_t*)a->out = entry ? entry->count : 0;
        break;
      case LOCATION_ENTRY:
        entry = location_find(s->location_table, a->value);
        // An unknown key copies the first entry, so the caller can tell only by comparing the key
        // in the copy with the one it asked for.
        memcpy(a->out, entry ? entry : &s->location_table->entries[0], sizeof(LocationEntry));
        break;
      default:
        break;
    }
  }
  s->busy--;
  return rc;
}

void table_half(GameDataRequest* r) {
  int rc = table_work(r->service, (TableArgs*)r->arguments);
  r->done = rc == 0;
  r->error = rc;
}

int table_call(GameDataService* s, TableArgs* a) {
  GameDataRequest request = {s, table_half, a, 0, 0};
  int error = 0;
  if (game_data_call_owner(&request, table_half, &error)) return 0;
  return error ? error : ZARN_EIO;
}

// There is no hand-off: the caller must already be on the owner thread, otherwise it gets 1.
int table_local(GameDataService* s, TableArgs* a) {
  if (!game_data_on_owner(s)) return ZARN_EPERM;
  return table_work(s, a);
}

}  // namespace

int game_data_select_event_mode(GameDataService* service, int32_t mode, int* error) {
  EventArgs a = {EVENT_MODE, mode, nullptr, nullptr};
  return event_call(service, &a, error);
}

int game_data_select_event_type(GameDataService* service, int32_t type, int32_t* available, int* error) {
  if (!error) return 0;
  // A null error has returned above and left available untouched; from here on it reads 0 unless
  // the module sets it.
  if (available) *available = 0;
  if (!available) return fail(error, ZARN_EINVAL);
  EventArgs a = {EVENT_TYPE, type, available, nullptr};
  return event_call(service, &a, error);
}

int game_data_select_event_slot(GameDataService* service, int32_t slot, int32_t* match, int* error) {
  if (!error) return 0;
  if (match) *match = 0;
  if (!match) return fail(error, ZARN_EINVAL);
  EventArgs a = {EVENT_SLOT, slot, match, nullptr};
  return event_call(service, &a, error);
}

int game_data_set_event_count(GameDataService* service, int32_t count, int32_t* within, int* error) {
  if (!error) return 0;
  if (within) *within = 0;
  if (!within) return fail(error, ZARN_EINVAL);
  EventArgs a = {EVENT_COUNT, count, within, nullptr};
  return event_call(service, &a, error);
}

int game_data_set_event_name(GameDataService* service, const char* text, int* error) {
  EventArgs a = {EVENT_NAME, 0, nullptr, text};
  return event_call(service, &a, error);
}

int game_data_set_event_option(GameDataService* service, uint32_t value, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!owner_loaded(service, error)) return 0;
  EventSetup* setup = service->session ? service->session->event_setup : nullptr;
  if (!setup) return fail(error, ZARN_EINVAL);
  game_module_link()->event_setup_set_option(setup, value);
  return 1;
}

int game_data_get_event_slot(GameDataService* service, uint8_t* out, int* error) {
  if (!error) return 0;
  *error = 0;
  if (out) *out = 0;
  if (!out) return fail(error, ZARN_EINVAL);
  if (!owner_loaded(service, error)) return 0;
  EventSetup* setup = service->session ? service->session->event_setup : nullptr;
  if (!service->active_context || !service->sections[0] || !setup) return fail(error, ZARN_EINVAL);
  *out = game_module_link()->event_setup_slot(setup);
  return 1;
}

int game_data_apply_event_setup(GameDataService* service, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!service) return fail(error, ZARN_EINVAL);
  GameDataRequest request = {service, apply_setup_half, nullptr, 0, 0};
  return game_data_call_owner(&request, apply_setup_half, error);
}

int game_data_set_section10_value(GameDataService* service, uint32_t value) {
  if (!service) return ZARN_EINVAL;
  TableArgs a = {SECTION10_SET, value, nullptr};
  return table_call(service, &a);
}

int game_data_get_section10_value(GameDataService* service, uint32_t* out) {
  if (!service || !out) return ZARN_EINVAL;
  *out = 0;
  TableArgs a = {SECTION10_GET, 0, out};
  return table_call(service, &a);
}

int game_data_get_marker_record(GameDataService* service, MarkerRecord** out) {
  if (!service || !out) return ZARN_EINVAL;
  *out = nullptr;
  TableArgs a = {MARKER, 0, out};
  return table_call(service, &a);
}

int game_data_get_marker_record_local(GameDataService* service, MarkerRecord** out) {
  if (!service || !out) return ZARN_EINVAL;
  *out = nullptr;
  TableArgs a = {MARKER, 0, out};
  return table_local(service, &a);
}

// The caller gets the live tables, not a copy; a later load overwrites them with the defaults.
int game_data_get_high_scores(GameDataService* service, HighScoreTables** out) {
  if (!service || !out) return ZARN_EINVAL;
  *out = nullptr;
  TableArgs a = {HIGH_SCORES, 0, out};
  return table_call(service, &a);
}

int game_data_get_high_scores_local(GameDataService* service, HighScoreTables** out) {
  if (!service || !out) return ZARN_EINVAL;
  *out = nullptr;
  TableArgs a = {HIGH_SCORES, 0, out};
  return table_local(service, &a);
}

int game_data_get_location_value(GameDataService* service, uint32_t key, uint32_t* out) {
  if (!service || !out) return ZARN_EINVAL;
  *out = 0;
  TableArgs a = {LOCATION_VALUE, key, out};
  return table_call(service, &a);
}

int game_data_get_location_entry(GameDataService* service, uint32_t key, LocationEntry* out) {
  if (!service || !out) return ZARN_EINVAL;
  // Zeroed first so that a call that fails leaves no stale entry behind.
  memset(out, 0, sizeof *out);
  TableArgs a = {LOCATION_ENTRY, key, out};
  return table_call(service, &a);
}
