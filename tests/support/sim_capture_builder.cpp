/*
 * Builds input maps, port records and step captures as test input. The generated map text is
 * compiled once into a map, and that map is serialized into the player slots, while channel slots
 * are captured from short-lived input channel rigs. sim_capture_make runs these steps in order on
 * a zeroed record. The slot setters depend on that zeroing, because the player setter frees a
 * slot's old pointers before it fills the slot.
 */
#include "tests/support/sim_capture_builder.h"

#include <stdlib.h>
#include <string.h>

std::string test_input_map_text(uint32_t variant, uint32_t actions) {
  std::string text;
  for (uint32_t a = 0; a < actions && a < INPUT_ACTION_COUNT; ++a) {
    // With variant 6, action 15 reads button1, since (15 + 6) % 20 is 1.
    std::string channel = "button" + std::to_string((a + variant) % 20);
    text += input_map_action_name(a);
    if (a % 4 == 0) {
      text += " = " + channel + " ? " + std::to_string(a) + ".5 : 0;\n";
    } else {
      text += " = " + channel + ".held;\n";
    }
  }
  return text;
}

void test_input_map_build(TestInputMap* m, uint32_t variant, uint32_t actions) {
  // Freeing the earlier map first lets one object be rebuilt with another variant.
  input_map_free(&m->map);
  std::string text = test_input_map_text(variant, actions);
  if (!input_map_compile_text(&m->map, text.data(), text.size(), 1)) abort();
}

InputPortFrame test_port_record(uint32_t count, float base) {
  InputPortFrame f;
  memset(&f, 0, sizeof(f));
  f.count = count;
  for (uint32_t i = 0; i < count && i < INPUT_PORT_VALUES; ++i) {
    f.entries[i].value = base + (float)i;
    f.entries[i].held = (uint8_t)(i & 1);
  }
  return f;
}

void SimCaptureFree::operator()(SimStepCapture* c) const {
  // The blocks go first, while the record that points to them still exists.
  sim_packet_staging_clear(c);
  free(c);
}

SimCapturePtr sim_capture_alloc() {
  return SimCapturePtr(static_cast<SimStepCapture*>(calloc(1, sizeof(SimStepCapture))));
}

void sim_capture_player_set(SimStepCapture* c, uint32_t i, int32_t selection, int32_t channel, int32_t port,
                            const InputMap* map, uint32_t entries, bool replay) {
  SimCapturePlayer& p = c->players[i];
  free(p.map);
  free(p.entries);
  memset(&p, 0, sizeof(p));
  p.selection = selection;
  p.channel = channel;
  p.port = port;
  if (map != nullptr) input_map_serialize(map, &p.map, &p.map_length);
  if (entries != 0) {
    p.entries = static_cast<SimCaptureEntry*>(calloc(entries, sizeof(SimCaptureEntry)));
    p.entry_count = entries;
    for (uint32_t e = 0; e < entries; ++e) {
      // Value counts cycle from 1 to 24: entry 23 has 24 values and entry 24 has 1 again.
      p.entries[e].record = test_port_record(1 + e % 24, (float)e);
      if (replay) {
        p.entries[e].serial = e + 1;
        p.entries[e].tick = e;
      }
    }
  }
}

void sim_capture_channel_set(SimStepCapture* c, uint32_t ch) {
  InputChannelRig rig;
  input_channel_rig_open(&rig);
  input_channel_rig_push(&rig, 1000000ull * (ch + 1), 4, 1);
  input_channel_rig_steps(rig.channel, 20000000ull, 2);
  memset(&c->channels[ch], 0, sizeof(c->channels[ch]));
  // The capture reads the rig's channel, so it must come before the rig is closed.
  input_frame_channel_capture(rig.channel, 0, &c->channels[ch]);
  input_channel_rig_close(&rig);
}

SimCapturePtr sim_capture_make(uint32_t players, uint32_t channels, uint32_t entries) {
  // Compiled on the first call and kept for later ones; the slots hold serialized bytes of it.
  static TestInputMap map;
  if (!map.map.loaded) test_input_map_build(&map, 6, 40);
  SimCapturePtr c = sim_capture_alloc();
  c->version = SIM_CAPTURE_VERSION;
  c->player_count = players;
  c->channel_count = channels;
  for (uint32_t i = 0; i < players; ++i) {
    if (channels == 0) {
      sim_capture_player_set(c.get(), i, (int32_t)i, SIM_CHANNEL_NONE, -1, nullptr, 0, false);
    } else {
      sim_capture_player_set(c.get(), i, (int32_t)i, (int32_t)(i % channels), (int32_t)(i % 4), &map.map, entries,
                             false);
    }
  }
  for (uint32_t ch = 0; ch < channels; ++ch) sim_capture_channel_set(c.get(), ch);
  return c;
}
