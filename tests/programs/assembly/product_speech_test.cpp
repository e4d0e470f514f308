// The product's speech-slot entries of the sound host over a speech channel record: the
// slot's reference, its volume and item query, and its stop on a channel without stream.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "audio/engine/core/sound_neighbours.h"
#include "audio/game/speech/speech_channel.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"

namespace {

TEST(ProductSpeech, TheSoundHostsSpeechEntriesWorkOnTheChannelRecord) {
  ASSERT_EQ(product_assembly_install(), 0);
  const SoundNeighbourOps* n = sound_neighbours_host();
  SpeechChannelTable table{};
  ASSERT_EQ(speech_channels_init(&table, SPEECH_CHANNELS), 0);
  SpeechChannel* record = static_cast<SpeechChannel*>(calloc(1, sizeof(SpeechChannel)));
  ASSERT_NE(record, nullptr);
  record->channel_index = SPEECH_CHANNEL_UNOPENED;
  record->stream_index = -1;
  table.channels[1] = record;

  SpeechChannel* held = nullptr;
  EXPECT_EQ(n->speech_voice_acquire(n->context, &table, -1, &held), ZARN_EINVAL);
  EXPECT_EQ(n->speech_voice_acquire(n->context, &table, 0, &held), ZARN_EINVAL) << "empty entry";
  ASSERT_EQ(n->speech_voice_acquire(n->context, &table, 1, &held), 0);
  EXPECT_EQ(held, record);
  EXPECT_EQ(record->refs, 1u);
  EXPECT_EQ(n->speech_voice_set_volume(n->context, held, 77), 0);
  EXPECT_EQ(record->base_volume, 77);
  SpeechVoiceStatus st{};
  EXPECT_EQ(n->speech_voice_query(n->context, held, 4, &st), 0);
  EXPECT_EQ(st.code, -8) << "no stream channel";
  int32_t done = 0;
  EXPECT_EQ(n->speech_voice_set_pan(n->context, held, 10, 0, &done), ZARN_EINVAL);
  EXPECT_EQ(n->speech_voice_set_pitch(n->context, held, 10, &done), ZARN_EINVAL);
  EXPECT_EQ(n->speech_voice_stop_step(n->context, held, &done), 0);
  EXPECT_EQ(done, 1);
  SoundStepOut out{};
  EXPECT_EQ(n->speech_voice_stop(n->context, held, &out), 0);
  EXPECT_EQ(out.done, 1);

  // Closed while the slot holds it: the record waits for the slot's release.
  SpeechChannelStep step{};
  ASSERT_EQ(speech_channel_close(&table, 1, &step), 0);
  EXPECT_EQ(table.channels[1], nullptr);
  EXPECT_EQ(record->closed, 1u);
  EXPECT_EQ(n->speech_voice_release(n->context, held), 0);  // frees it (ASan: no leak)
  free(table.channels);
}

}  // namespace
