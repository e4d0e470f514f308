/*
 * Stands in for the voice player behind the crowd's cues and keeps a text log of what it is asked.
 * The player entries receive the double as their group pointer, while the three replaced host
 * entries recognise its records through ours and g_double and forward the rest. Scripted refusals
 * come from answer, which uses up busy counts before it looks at fixed codes.
 */
#include "tests/support/crowd_voice_double.h"

#include "host/common/status.h"

namespace {

CrowdVoiceDouble* g_double = nullptr;  // the one installed

CrowdVoiceDouble* of(void* group) { return static_cast<CrowdVoiceDouble*>(group); }
std::string str(int32_t v) { return std::to_string(v); }

int start(void* g, MidxSequenceSet*, const MidxSequence*, int16_t bank, const SoundPlayParams*, int32_t* handle) {
  CrowdVoiceDouble* d = of(g);
  *handle = -1;
  // The handle is already -1 here, and a refusal uses up no number: after one refused start, the
  // first success still gets 700.
  if (int rc = d->answer("start")) {
    d->calls.push_back("start refused " + str(rc));
    return rc;
  }
  *handle = d->next_handle++;
  d->active[*handle] = 1;
  d->calls.push_back("start " + str(*handle) + " bank " + str(bank));
  return ZARN_OK;
}

int is_active(void* g, int32_t id, int32_t* out) {
  CrowdVoiceDouble* d = of(g);
  d->calls.push_back("is_active " + str(id));
  if (int rc = d->answer("is_active")) return rc;
  // An id that was never started reads as inactive, just like a stopped one, and find does not add
  // it to the map.
  auto it = d->active.find(id);
  *out = it != d->active.end() && it->second;
  return ZARN_OK;
}

int set_volume(void* g, int32_t id, int32_t volume, int32_t* out) {
  of(g)->calls.push_back("set_volume " + str(id) + " " + str(volume));
  *out = 0;
  return of(g)->answer("set_volume");
}

int fade(void* g, int32_t id, uint32_t ticks, int32_t volume) {
  of(g)->calls.push_back("fade " + str(id) + " " + str((int32_t)ticks) + " " + str(volume));
  return of(g)->answer("fade");
}

int stop(void* g, int32_t id, int32_t* out) {
  CrowdVoiceDouble* d = of(g);
  d->calls.push_back("stop " + str(id));
  *out = 0;
  if (int rc = d->answer("stop")) return rc;
  // A refused stop never gets here, so the voice stays active and the stop can be tried again.
  d->active[id] = 0;
  return ZARN_OK;
}

int pan(void* g, int32_t id, int32_t p, int32_t second, int32_t* out) {
  of(g)->calls.push_back("pan " + str(id) + " " + str(p) + " " + str(second));
  *out = 0;
  return of(g)->answer("pan");
}

int pitch(void* g, int32_t id, int32_t value, int32_t* out) {
  of(g)->calls.push_back("pitch " + str(id) + " " + str(value));
  *out = 0;
  return of(g)->answer("pitch");
}

int pause(void* g, int32_t id, int32_t flag, int32_t* out) {
  of(g)->calls.push_back("pause " + str(id) + " " + str(flag));
  *out = 0;
  return of(g)->answer("pause");
}

int retain(void*) { return ZARN_OK; }
int release(void*) { return ZARN_OK; }

// Ownership is decided by the address of the player table, not its contents.
bool ours(const VoicePlayerRecord* r) { return g_double && r && r->ops == &g_double->player; }

int bind(void* context, VoicePlayerRecord* r, int32_t handle) {
  if (!ours(r)) return g_double->host_before->voice_player_bind_instance(context, r, handle);
  // This points into the record itself, so a bound record must stay in place until finish_stop
  // clears the pointer.
  r->stop_state = &r->captured;
  return ZARN_OK;
}

int finish_stop(void* context, VoicePlayerRecord* r) {
  if (!ours(r)) return g_double->host_before->voice_player_finish_stop(context, r);
  r->stop_state = nullptr;
  return ZARN_OK;
}

int restart(void* context, VoicePlayerRecord* r, const SoundPlayParams* params, int32_t* id, int32_t* value) {
  if (!ours(r)) return g_double->host_before->voice_player_restart(context, r, params, id, value);
  *value = 0;
  // A restart goes through start: it obeys the "start" script, is logged with bank 0 and takes a
  // new handle, leaving the old id's active entry as it was.
  return start(r->group, nullptr, nullptr, 0, params, id);
}

}  // namespace

CrowdVoiceDouble::CrowdVoiceDouble() {
  player = {is_active, set_volume, fade, stop, pan, pitch, pause, retain, release};
  ops = {this, start, &player};
  before = crowd_voice_ops_install(&ops);
  host_before = sound_neighbours_host();
  // The whole table is copied first, so the entries not replaced below keep their current
  // functions.
  host = *host_before;
  host.voice_player_bind_instance = bind;
  host.voice_player_finish_stop = finish_stop;
  host.voice_player_restart = restart;
  neighbours = *sound_neighbours();
  neighbours.host = &host;
  // Set before the install, since the replaced host entries read it as soon as they can be
  // reached; the destructor undoes the two in the opposite order.
  g_double = this;
  neighbours_before = sound_neighbours_install(&neighbours);
}

CrowdVoiceDouble::~CrowdVoiceDouble() {
  sound_neighbours_install(neighbours_before);
  g_double = nullptr;
  crowd_voice_ops_install(before);
}

int CrowdVoiceDouble::answer(const std::string& name) {
  // With busy 2 and fail 5 under one name, the answers are ZARN_EBUSY, ZARN_EBUSY, then 5 on every
  // later call.
  auto b = busy.find(name);
  if (b != busy.end() && b->second > 0) {
    --b->second;
    return ZARN_EBUSY;
  }
  auto f = fail.find(name);
  return f != fail.end() ? f->second : ZARN_OK;
}

size_t CrowdVoiceDouble::count(const std::string& prefix) const {
  size_t n = 0;
  // A plain text prefix: "stop 70" counts both "stop 700" and "stop 701", and "start" also counts
  // "start refused" lines.
  for (const std::string& c : calls) n += c.compare(0, prefix.size(), prefix) == 0;
  return n;
}
