/*
 * Stands in for real UI screens by filling a handler table with functions that count, log and
 * answer calls from a script held in the double. A handler recovers its double from the UiScreen
 * pointer and runs the shared call helper; the resumable slots then ask done whether enough calls
 * have been made. The constructor wires base, table and destroy callback together, and the chained
 * setters adjust the script afterwards.
 */
#include "tests/support/ui_screen_doubles.h"

#include <string.h>

namespace {

// The cast holds because base is the first member of ScreenDouble, so both share one address;
// moving base would break the handlers below.
ScreenDouble* of(UiScreen* s) { return reinterpret_cast<ScreenDouble*>(s); }

void note(ScreenDouble* d, const std::string& what) {
  if (d->log) d->log->calls.push_back(d->name + "." + what);
}

// One call of a slot: counted, logged; false with the scripted error when it fails.
bool call(ScreenDouble* d, uint32_t slot, uint32_t* err, const std::string& what) {
  // Counted before the failure check, so a failing call still moves the slot towards its done
  // count.
  d->calls[slot]++;
  note(d, what);
  if (d->fails[slot]) {
    if (err) *err = d->fail_error[slot];
    return false;
  }
  if (err) *err = 0;
  return true;
}
bool call(ScreenDouble* d, uint32_t slot, uint32_t* err) { return call(d, slot, err, std::to_string(slot)); }
// Looks at the count after the current call: with done_after 3, calls 1 and 2 give 0, while call 3
// and later ones give 1.
int done(ScreenDouble* d, uint32_t slot) { return d->done_after[slot] != 0 && d->calls[slot] >= d->done_after[slot]; }

int activate(UiScreen* s, uint32_t* err) { return call(of(s), 1, err); }
int show_step(UiScreen* s, int first, int* d, uint32_t* err) {
  // The done flag below is written whether or not this call fails.
  bool ok = call(of(s), 2, err, "2/" + std::to_string(first));
  *d = done(of(s), 2);
  return ok;
}
int enter(UiScreen* s, uint32_t, uint32_t* err) { return call(of(s), 3, err); }
int hide_step(UiScreen* s, int* d, uint32_t* err) {
  bool ok = call(of(s), 4, err);
  *d = done(of(s), 4);
  return ok;
}
void close(UiScreen* s, uint32_t) { call(of(s), 5, nullptr); }
int close_step(UiScreen* s, uint32_t, int* d, uint32_t* err) {
  bool ok = call(of(s), 6, err);
  *d = done(of(s), 6);
  return ok;
}
int release(UiScreen* s, uint32_t* err) { return call(of(s), 7, err); }
// Counted and scripted on the parent p; the child only lends its name to the log, so c must be a
// ScreenDouble too. Event 21 with parent "p" and child "c" logs "p.8:21:c".
int child_event(UiScreen* p, UiScreen* c, uint32_t event, uint32_t* err) {
  return call(of(p), 8, err, "8:" + std::to_string(event) + ":" + of(c)->name);
}
int child_event_step(UiScreen* p, UiScreen* c, uint32_t event, int* d, uint32_t* err) {
  bool ok = call(of(p), 9, err, "9:" + std::to_string(event) + ":" + of(c)->name);
  *d = done(of(p), 9);
  return ok;
}
int input_update(UiInputContext*, UiScreen* s) {
  ScreenDouble* d = of(s);
  bool ok = call(d, 10, nullptr);
  // Runs after the call is counted and logged, so the hook sees the new count; a failing slot 10
  // skips it.
  if (ok && d->on_input) d->on_input(d);
  return ok;
}
int modal_step(UiScreen* s, int* d, uint32_t* err) {
  bool ok = call(of(s), 12, err);
  *d = done(of(s), 12);
  return ok;
}
int input_post(UiInputContext* input, UiScreen* s, uint32_t* err) {
  // Stored before the scripted failure is looked at, so the pad is recorded even when the slot
  // fails. The log text takes the screen's own current_pad instead, and the two may differ.
  of(s)->post_pad = input ? input->current_index : (uint8_t)UI_PAD_NONE;
  return call(of(s), 21, err, "21:" + std::to_string(s->current_pad));
}
int command(UiScreen* s, uint32_t cmd, uint32_t argument, uint32_t* result, uint32_t* err) {
  ScreenDouble* d = of(s);
  d->last_command = cmd;
  d->last_argument = argument;
  *result = 1;
  bool ok = call(d, 22, err, "22:" + std::to_string(cmd));
  // A second way to report an error: the slot returns 1 but leaves a non-zero error, whereas
  // failing(22, ...) makes it return 0.
  if (ok && d->command_error) {
    *err = d->command_error;
  }
  return ok;
}
int activate_step(UiScreen* s, int* d, uint32_t* err) {
  bool ok = call(of(s), 24, err);
  *d = done(of(s), 24);
  return ok;
}

int destroy(void* data, UiScreen*) {
  ScreenDouble* d = static_cast<ScreenDouble*>(data);
  d->destroys++;
  note(d, "destroy");
  // A zero answer still counts and logs the attempt but leaves released as it was.
  if (d->destroy_result) d->released = true;
  return d->destroy_result;
}

// The scripted slot of each index; null where the double has none.
void put(ScreenHandlerTable* t, uint32_t slot, bool on) {
  switch (slot) {
    case 1: t->activate = on ? activate : nullptr; break;
    case 2: t->show_step = on ? show_step : nullptr; break;
    case 3: t->enter = on ? enter : nullptr; break;
    case 4: t->hide_step = on ? hide_step : nullptr; break;
    case 5: t->close = on ? close : nullptr; break;
    case 6: t->close_step = on ? close_step : nullptr; break;
    case 7: t->release = on ? release : nullptr; break;
    case 8: t->child_event = on ? child_event : nullptr; break;
    case 9: t->child_event_step = on ? child_event_step : nullptr; break;
    case 10: t->input_update = on ? input_update : nullptr; break;
    case 12: t->modal_step = on ? modal_step : nullptr; break;
    case 21: t->input_post = on ? input_post : nullptr; break;
    case 22: t->command = on ? command : nullptr; break;
    case 24: t->activate_step = on ? activate_step : nullptr; break;
    default: break;
  }
}

}  // namespace

std::vector<std::string> ScreenLog::take() {
  std::vector<std::string> out;
  // The swap hands the strings over without copying them and leaves calls empty.
  out.swap(calls);
  return out;
}

ScreenDouble::ScreenDouble(UiManager* manager, const std::string& n, ScreenLog* l) : name(n), log(l) {
  ui_screen_init(&base, manager);
  memset(&table, 0, sizeof table);
  // The table was zeroed above, so slots not listed here stay null.
  for (uint32_t slot : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 10u, 12u, 21u, 22u, 24u}) put(&table, slot, true);
  for (uint32_t& n_calls : done_after) n_calls = 1;
  // The screen now points into this object, so the double must stay at one address for as long as
  // the screen is in use.
  base.handlers = &table;
  base.destroy = destroy;
  base.destroy_data = this;
}

ScreenDouble& ScreenDouble::without(uint32_t slot) {
  put(&table, slot, false);
  return *this;
}
ScreenDouble& ScreenDouble::with(uint32_t slot) {
  put(&table, slot, true);
  return *this;
}
ScreenDouble& ScreenDouble::done_on(uint32_t slot, uint32_t n) {
  if (slot < SCREEN_SLOTS) done_after[slot] = n;
  return *this;
}
ScreenDouble& ScreenDouble::failing(uint32_t slot, uint32_t error) {
  if (slot < SCREEN_SLOTS) {
    // The failure lasts for later calls of the slot too, since call does not reset it.
    fails[slot] = true;
    fail_error[slot] = error;
  }
  return *this;
}

ScreenDouble* screen_double_of(UiScreen* screen) {
  // The constructor sets destroy_data to the double, whose address is also that of base, so a
  // double is recognised by destroy_data equal to the screen itself.
  return screen && screen->destroy_data && screen->destroy_data == (void*)screen ? of(screen) : nullptr;
}
