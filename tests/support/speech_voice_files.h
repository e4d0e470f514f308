#pragma once

#include <vector>

#include "tests/support/audio_stream_rig.h"

// The speech data one voice reads: speech.inf naming "audio/speech.big" and the base path
// "sp/", whose header archive holds a one-event table and a one-record bank.
std::vector<XisoInputFile> speech_voice_files();
