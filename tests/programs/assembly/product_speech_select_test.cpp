// The product's speech prefetch and play entries over a speech system and its archive list.
#include <gtest/gtest.h>

#include "audio/game/audio_neighbours.h"
#include "audio/game/speech/speech_runtime.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/speech_select_rig.h"

namespace {

// Takes one queued request through planning and launch. Prefetch turns the request into a plan of
// bank records for a voice, and play hands those records to the launch. Play runs here without a
// runtime, so the test follows the failure path: the plan is dropped and the bank's borrows return
// to zero.
TEST(ProductSpeechSelect, PrefetchPlansAVoicesLineAndPlayGivesItsRecordsToTheLaunch) {
  ASSERT_EQ(product_assembly_install(), 0);
  const AudioDataOps* d = audio_data_ops();
  SpeechSelectRig rig;
  ASSERT_TRUE(rig.ready);
  SpeechPartSpec part;
  part.bank_id = 3;
  SpeechChoiceSpec choice;
  // Two parts naming the same bank give a plan of two records, one for each part.
  choice.parts = {part, part};
  SpeechEventSpec event;
  event.id = 1;
  event.priority = 5;
  event.choices = {choice};
  SpeechEventFileSpec file;
  file.id8 = 1;
  file.events = {event};
  ASSERT_EQ(rig.load_events(file), 1);
  SpeechBankSpec bank;
  bank.bank_id = 3;
  bank.records.resize(3);
  for (uint16_t i = 0; i < 3; ++i) bank.records[i].start = i;
  bank.bank_length = 3;
  int32_t slot = rig.add_bank(bank);
  ASSERT_GE(slot, 0);
  ASSERT_GE(rig.request(0x01000001u), 0);

  SpeechVoice voice = {};
  voice.channel = 0;
  SpeechVoice far = {};
  // The first channel past the valid range, 0 to SPEECH_VOICES - 1.
  far.channel = (int32_t)SPEECH_VOICES;
  // Starts non-zero so that the check for 0 shows the refused call wrote it.
  int32_t out = 7;
  EXPECT_EQ(d->speech_prefetch(d->context, &rig.system, &far, &out), ZARN_EINVAL);
  EXPECT_EQ(out, 0);
  SpeechSystem lone = {};
  EXPECT_EQ(d->speech_prefetch(d->context, &lone, &voice, &out), ZARN_EINVAL) << "no archive list";
  ASSERT_EQ(d->speech_prefetch(d->context, &rig.system, &voice, &out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(rig.system.plan.voice, 0);
  EXPECT_EQ(rig.system.plan.record_count, 2u);

  testing::internal::CaptureStderr();
  // Without a runtime the launch refuses the first record and the line is given up.
  EXPECT_EQ(d->speech_play(d->context, &rig.system, nullptr, &voice, &out), ZARN_EINVAL);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("PLAYER_SPEECH_PLAY event=01000001 bank=0"), std::string::npos) << err;
  EXPECT_EQ(rig.system.plan.voice, -1) << "the line is given up";
  EXPECT_EQ(rig.bank_in(slot)->borrows, 0u);
  // The failed line is not retried: its request has left the queue, so play succeeds with nothing
  // to do.
  EXPECT_EQ(d->speech_play(d->context, &rig.system, nullptr, &voice, &out), 0) << "nothing queued";
}

}  // namespace
