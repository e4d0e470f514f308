// The output table filled with the real output and DSP: every entry set, the DSP records
// the device attach builds, and a device attached over the real output, its stream on
// SDL's dummy driver, running its ring voice and torn down with nothing left.
#include "audio/engine/sound_engine_wiring.h"

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <thread>

#include "audio/engine/core/sound_device.h"
#include "audio/engine/dsp/output_dsp.h"
#include "audio/engine/output/audio_output.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/sound_device_doubles.h"
#include "tests/support/sound_device_drive.h"
#include "tests/support/test_env.h"

namespace {

// The table is treated as a flat run of pointers with the context at index 0, so the test can walk
// its entries by number. The assertion fails the build if its size stops being a whole number of
// pointers.
constexpr size_t kEntries = sizeof(SoundOutputOps) / sizeof(void*);
static_assert(sizeof(SoundOutputOps) == kEntries * sizeof(void*), "a table of pointers");

TEST(SoundEngineWiring, FillsEveryEntryWithARealFunction) {
  // The output starts as a non-null pointer that is not an AudioOutput, so the null check below
  // proves that the fill clears it.
  SoundEngineWiring wiring = {(AudioOutput*)&wiring, nullptr};
  SoundOutputOps ops = {};
  sound_engine_output_ops_fill(&ops, &wiring);
  EXPECT_EQ(ops.context, &wiring);
  EXPECT_EQ(wiring.output, nullptr);
  // The entries have different function types, so their bytes are copied into plain pointers to be
  // compared in one loop.
  void* filled[kEntries];
  void* unbuilt[kEntries];
  memcpy(filled, &ops, sizeof ops);
  memcpy(unbuilt, sound_neighbours_unbuilt()->output, sizeof ops);
  // Starts at 1 because entry 0 is the context, checked above. An entry equal to its counterpart
  // in the unbuilt table fails like a null one.
  for (size_t i = 1; i < kEntries; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(filled[i], nullptr);
    EXPECT_NE(filled[i], unbuilt[i]);
  }
  // Without an output a voice cannot be made.
  void* voice = &wiring;
  // Six channels of 16 bits give the 12-byte frame: 6 x 2.
  SoundOutputFormat format = {0, 6, 16, 12, 48000, 0};
  // The voice pointer goes in non-null, so finding it null afterwards shows that the failing
  // create writes its result too.
  EXPECT_EQ(ops.output_voice_create(ops.context, &format, &voice), -3);
  EXPECT_EQ(voice, nullptr);
}

TEST(SoundEngineWiring, DspRecordsHoldTheDefaultsTheDeviceHeadroomAndTheListenerUpdate) {
  SoundEngineWiring wiring = {};
  SoundOutputOps ops = {};
  sound_engine_output_ops_fill(&ops, &wiring);
  auto state = std::make_unique<SoundDspState>();
  SpeakerParams speaker = {0, 1, 0x400000, 0};
  // The two default calls fill the same state one after the other, and the create builds the DSP
  // from it, so both must come first.
  ASSERT_EQ(ops.dsp_state_defaults(ops.context, &speaker, state.get()), 0);
  ASSERT_EQ(ops.dsp_mix_defaults(ops.context, state.get()), 0);
  void* dsp = nullptr;
  ASSERT_EQ(ops.output_dsp_create(ops.context, state.get(), &dsp), 0);
  ASSERT_NE(dsp, nullptr);
  OutputDsp* d = (OutputDsp*)dsp;
  EXPECT_EQ(d->selection.reverb_input, 11u);
  const uint32_t outputs[4] = {0, 1, 4, 5};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d->selection.reverb_outputs[i], outputs[i]);
  EXPECT_EQ(d->params.gain_enable, 1u);
  EXPECT_EQ(d->params.gain, 0x400000);
  // Bin 31 is the one bin with a headroom of 0; the others hold 1.
  for (uint32_t m = 0; m < DSP_MIXBINS; ++m) EXPECT_EQ(d->headroom[m], m == 31 ? 0 : 1) << m;
  SoundDspLink link = {};
  ASSERT_EQ(ops.output_dsp_hooks(ops.context, dsp, &link), 0);
  EXPECT_EQ(link.link, dsp);
  // The array starts zeroed, so the 1 in bin 0 can only come from the hook.
  uint8_t headroom[DSP_MIXBINS] = {};
  ASSERT_EQ(link.headroom(link.link, headroom), 0);
  EXPECT_EQ(headroom[0], 1);
  EXPECT_EQ(headroom[31], 0);
  auto params = std::make_unique<SoundDspParams>();
  for (const SoundI3dl2* listener : {&SOUND_I3DL2_GENERIC, &SOUND_I3DL2_PADDED_CELL}) {
    // Both listeners are converted into the same record, so the refused conversion below starts
    // from the padded cell's parameters.
    ASSERT_EQ(ops.dsp_compute_reverb(ops.context, state.get(), listener, params.get()), 0);
    EXPECT_EQ(ops.output_dsp_set_params(ops.context, dsp, params.get()), 0);
  }
  // A listener the conversion refuses leaves the parameters as they were.
  SoundI3dl2 bad = SOUND_I3DL2_GENERIC;
  bad.decay_time = __builtin_nanf("");
  // A copy of the whole record, so that even a partial write by the refused conversion is noticed.
  SoundDspParams before = *params;
  EXPECT_EQ(ops.dsp_compute_reverb(ops.context, state.get(), &bad, params.get()), ZARN_ENOTSUP);
  EXPECT_EQ(memcmp(&before, params.get(), sizeof before), 0);
  EXPECT_EQ(ops.output_dsp_destroy(ops.context, &dsp), 0);
  EXPECT_EQ(dsp, nullptr);
}

// The device's attach and teardown over the real output, DSP and stream.
TEST(SoundEngineWiring, DeviceAttachesOverTheRealOutputAndLeavesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "the output runs on the system's own endpoint there";
#endif
  ASSERT_EQ(x87_environment_init(), 1);
  // SDL picks its audio driver when its audio side starts, so the variable has to be set before
  // the attach opens the stream.
  test_env_set("SDL_AUDIODRIVER", "dummy");
  StreamServiceRig files;
  ASSERT_TRUE(files.open({bytes_file_of("music/none.str", {0})}));
  auto doubles = std::make_unique<SoundDeviceDoubles>();
  SoundEngineWiring wiring = {};
  SoundOutputOps ops = {};
  sound_engine_output_ops_fill(&ops, &wiring);
  SoundNeighbours neighbours = {&ops, &doubles->module_ops, nullptr};
  const SoundNeighbours* before = sound_neighbours_install(&neighbours);
  // Puts the earlier neighbours back on any exit, including a failed assertion. It is declared
  // before the device and its guard, so it is destroyed after them and the teardown still runs
  // through this test's table.
  struct NeighboursRestore {
    const SoundNeighbours* before;
    ~NeighboursRestore() { sound_neighbours_install(before); }
  } restore{before};
  auto device = std::make_unique<SoundDevice>();
  ASSERT_EQ(sound_device_attach(device.get(), &doubles->context, &doubles->module, files.service, nullptr), 0);
  // Declared after everything the device reaches: stops its thread and detaches it
  // whatever failed.
  SoundDeviceGuard guard(device.get());
  // The attach creates the output through the table, whose context is the wiring, so both must
  // name the same object.
  EXPECT_EQ(device->output, (void*)wiring.output);
  AudioOutput* output = wiring.output;
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->dsp_attached, 1);
  // The ring voice plays: its committed position becomes valid and moves on.
  void* ring = sound_core_mix_ring_voice(device->core);
  ASSERT_NE(ring, nullptr);
  // Its channels reach mixbins 0..5 at full level over the whole ring.
  const OutputVoice* v = (const OutputVoice*)ring;
  EXPECT_EQ(v->levels.volume, 0);
  ASSERT_EQ(v->levels.count, 6u);
  for (uint32_t m = 0; m < 6; ++m) {
    EXPECT_EQ(v->levels.list[m], m);
    EXPECT_EQ(v->levels.mixbin_volume[m], 0);
  }
  EXPECT_EQ(v->loop_length, (uint32_t)MIX_RING_BYTES);
  uint32_t first = 0, now = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // The call returns non-zero until a position is available. The loop can also end on the
  // deadline, so the position is asked for once more below.
  while (ops.output_voice_position(ops.context, ring, &first) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(ops.output_voice_position(ops.context, ring, &first), 0);
  while (std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(ops.output_voice_position(ops.context, ring, &now), 0);
    // Any change counts, not only an increase, because a looping voice can wrap to a smaller
    // position.
    if (now != first) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_NE(now, first);
  EXPECT_EQ(now % 12, 0u);  // whole frames of the 6-channel ring
  SoundDetachResult r = {};
  int rc = -1;
  // A detach may need several calls: it is repeated until done is set, and the last return code is
  // the one checked.
  while (!r.done && std::chrono::steady_clock::now() < deadline) {
    rc = sound_device_detach(device.get(), &r);
    if (!r.done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(device->output, nullptr);
  EXPECT_EQ(wiring.output, nullptr);
  EXPECT_EQ(device->thread, nullptr);
  EXPECT_EQ(device->provider, nullptr);
  EXPECT_EQ(device->dsp.dsp, nullptr);
  EXPECT_EQ(sound_device_retire_callback(device.get()), 0);
  EXPECT_EQ(sound_device_unregister(device.get()), 0);
}

}  // namespace
