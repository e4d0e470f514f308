/*
 * Captures the speech lines of riders in a queue that a test can read. attach loads the event
 * table into the rig's own speech system, swaps that system and the rig's voice into the given
 * sound system, and points the riders at the rig's gameplay context. requests then reads the queue
 * and clear empties it, while detach restores the two kept pointers, so the sound system has to
 * live until then.
 */
#include "tests/support/rider_lines.h"

#include <algorithm>

#include "audio/game/rider/rider_grunts.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/speech_system.h"
#include "game/rider/record/rider_record.h"

namespace {

// Every cue of the reaction table and the crash line, and the announcer's rider lines (the
// state, pickup, event, bonus and voice lines), under the rider speech code's table.
SpeechEventFileSpec reaction_table() {
  const uint16_t cues[] = {8311, 8322, 8323, 8324, 8328, 8336, 8337, 8346, 8347, 8348, 8349, 8352, 8353,
                           8359, 8360, 8376, 8499, 8517};
  SpeechEventFileSpec f;
  f.id8 = (uint8_t)(RIDER_SPEECH_CODE >> 24);
  f.id9 = (uint8_t)(RIDER_SPEECH_CODE >> 16);
  f.memory_size = 4;
  for (uint16_t cue : cues) {
    SpeechEventSpec e;
    e.id = cue;
    e.priority = 5;
    e.choices.push_back(SpeechChoiceSpec{});
    e.choices[0].weight_code = 1;
    f.events.push_back(e);
  }
  return f;
}

}  // namespace

RiderLinesRig::RiderLinesRig() {
  gameplay->course_slots.open = 1;
  gameplay->view_set = views.set.get();
  views.listener(0, 0.0f, 0.0f, 10.0f);
}

RiderLinesRig::~RiderLinesRig() { detach(); }

bool RiderLinesRig::attach(SoundSystem* system, std::initializer_list<Rider*> riders) {
  if (!system || !system->services || !system->speech.voices || !select.ready) return false;
  // The table is loaded before anything is swapped, so a failure here leaves the sound system and
  // the riders as they were.
  if (select.load_events(reaction_table()) != 1) return false;
  s = system;
  kept_speech = s->services->speech_system;
  s->services->speech_system = &select.system;
  kept_voice = s->speech.voices[0];
  s->speech.voices[0] = voice.get();
  for (Rider* r : riders) r->embedded.params.gameplay = gameplay.get();
  return true;
}

void RiderLinesRig::detach() {
  if (!s) return;
  // This has to come before s is reset, because clear reaches the cue gate through s.
  clear();
  s->services->speech_system = kept_speech;
  if (s->speech.voices) s->speech.voices[0] = kept_voice;
  s = nullptr;
}

std::vector<RiderLineRequest> RiderLinesRig::requests() const {
  std::vector<const SpeechRequestSlot*> queued;
  for (const SpeechRequestSlot& k : select.system.slots)
    if (k.active) queued.push_back(&k);
  std::sort(queued.begin(), queued.end(), [](const SpeechRequestSlot* a, const SpeechRequestSlot* b) {
    // The signed 32-bit difference keeps the order across a wrap of the clock: 0xFFFFFFF0 against
    // 0x10 gives -32, so the first counts as older. Equal times fall back to the sequence number.
    const int32_t age = (int32_t)(a->time - b->time);
    return age < 0 || (age == 0 && a->sequence < b->sequence);
  });
  std::vector<RiderLineRequest> out;
  for (const SpeechRequestSlot* k : queued)
    out.push_back({k->code, std::vector<int32_t>(k->words, k->words + k->count)});
  return out;
}

void RiderLinesRig::clear() {
  for (int32_t i = 0; i < (int32_t)SPEECH_REQUEST_SLOTS; ++i)
    if (select.system.slots[i].active) speech_request_drop(&select.system, i);
  if (s)
    for (SpeechCueSlot& c : s->speech.gate.slots) c = {};
}
