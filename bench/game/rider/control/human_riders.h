#pragma once

#include <memory>
#include <string>

#include "enginehost/input/pad_state.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/input/input_map.h"
#include "game/rider/input/packed_input.h"

// The pieces the rider control benchmarks build their human riders from.

// A compiled map that reads every action as 0 but one, which it holds at half.
inline void bench_map_compile_one_half(InputMap* map, uint32_t half_action) {
  std::string text;
  for (uint32_t a = 0; a <= ACTION_RESET_PATH; ++a) {
    text += std::string(input_map_action_name(a)) + (a == half_action ? " = 0.5;\n" : " = 0;\n");
  }
  input_map_compile_text(map, text.data(), text.size(), 0);
}

// An active, loaded human rider with its body and pad, and its control record opened.
inline void bench_human_rider_make(int32_t selection, std::unique_ptr<Rider>* rider, std::unique_ptr<RiderBody>* body,
                                   std::unique_ptr<PadState>* pad, RiderControl* c) {
  rider->reset(new Rider());
  body->reset(new RiderBody());
  pad->reset(new PadState());
  RiderCreateParams params = {};
  rider_record_init(rider->get(), RIDER_KIND_HUMAN, &params);
  (*rider)->life.active = 1;
  (*rider)->lifecycle.load_state = 7;
  (*rider)->select.selection = selection;
  rider_control_init(c, rider->get(), body->get());
}

// The human controller installed, reading its own pad through the map on port `index`.
inline void bench_human_rider_bind(RiderControl* c, Rider* rider, PadState* pad, InputMap* map, InputPortFrame* port,
                                   uint32_t index, InputPortBinding* binding) {
  rider_controller_install_human(c);
  *binding = InputPortBinding{map, port, pad, nullptr, index};
  rider->select.port_binding = binding;
}
