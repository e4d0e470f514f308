// The record the sound host holds its bank loader through; the loader's operations are the
// sound engine's. Made and freed by the sound host's neighbours, polled by the sound frame.
#pragma once

#include "audio/engine/core/bank_loader.h"

struct SoundBankLoader {
  BankLoader loader;
};
