/*
 * Packs, decodes and encodes ADPCM blocks around two shared pieces: step_code, which turns one
 * code into the next sample, and code_byte, which places a code in the block. The encoder runs the
 * decoder's own step on trial codes, so the values it reports are those adpcm_reference_decode
 * gives for a block with valid headers. adpcm_encode_mono cuts a signal into blocks and passes
 * each through adpcm_encode_block, which ends in adpcm_pack_block.
 */
#include "tests/support/adpcm_writer.h"

#include <string.h>

namespace {

const int32_t kSteps[89] = {
    7,    8,    9,    10,   11,   12,   13,   14,   16,   17,   19,   21,   23,   25,   28,   31,   34,    37,
    41,   45,   50,   55,   60,   66,   73,   80,   88,   97,   107,  118,  130,  143,  157,  173,  190,   209,
    230,  253,  279,  307,  337,  371,  408,  449,  494,  544,  598,  658,  724,  796,  876,  963,  1060,  1166,
    1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327, 3660, 4026, 4428, 4871, 5358, 5894,  6484,
    7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Bit 3 of a code is only the sign, so both halves are alike: magnitudes 0 to 3 step the index
// down by one, 4 to 7 raise it by 2 to 8.
const int32_t kIndexAdjust[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// p is the last decoded sample and k the index into kSteps, which must stay within 0 to 88.
struct State {
  int32_t p, k;
};

// From p = 0 and k = 0 the step is 7, and code 7 adds 0 + 7 + 3 + 1 = 11 and moves k to 8; code 15
// gives -11. Each division truncates on its own, so folding them into step * 15 / 8 would give 13.
int32_t step_code(State* s, uint32_t code) {
  const int32_t step = kSteps[s->k];
  int32_t diff = step / 8;
  if (code & 4) diff += step;
  if (code & 2) diff += step / 2;
  if (code & 1) diff += step / 4;
  int32_t p = (code & 8) ? s->p - diff : s->p + diff;
  p = p > 32767 ? 32767 : (p < -32768 ? -32768 : p);
  int32_t k = s->k + kIndexAdjust[code];
  s->p = p;
  s->k = k < 0 ? 0 : (k > 88 ? 88 : k);
  return p;
}

// Where code n (0..63) of channel ch sits: group n / 8, byte (n % 8) / 2, high nibble for odd n.
size_t code_byte(uint32_t channels, uint32_t ch, uint32_t n) { return 4 * channels + 4 * ((n / 8) * channels + ch) + (n % 8) / 2; }

}  // namespace

std::vector<uint8_t> adpcm_pack_block(uint32_t channels, const AdpcmHeader* headers, const uint8_t* codes) {
  // 4 header bytes and 32 bytes of codes per channel. The zero fill matters, since the nibbles are
  // ORed in.
  std::vector<uint8_t> block(36 * channels, 0);
  for (uint32_t ch = 0; ch < channels; ++ch) {
    block[4 * ch] = (uint8_t)(uint16_t)headers[ch].sample;
    block[4 * ch + 1] = (uint8_t)((uint16_t)headers[ch].sample >> 8);
    block[4 * ch + 2] = headers[ch].index;
    block[4 * ch + 3] = headers[ch].reserved;
    for (uint32_t n = 0; n < 64; ++n) {
      const uint8_t code = codes[ch * 64 + n] & 15;
      // In stereo, code 9 of channel 1 goes to byte 8 + 4 * (1 * 2 + 1) + 0 = 20, high nibble.
      block[code_byte(channels, ch, n)] |= (n & 1) ? (uint8_t)(code << 4) : code;
    }
  }
  return block;
}

bool adpcm_reference_decode(uint32_t channels, const uint8_t* block, size_t length, int16_t* frames) {
  if ((channels != 1 && channels != 2) || length != 36 * channels) return false;
  // All headers are checked before anything is decoded, so a refused block leaves frames
  // untouched. An index over 88 would read past the end of kSteps.
  for (uint32_t ch = 0; ch < channels; ++ch) {
    if (block[4 * ch + 2] > 88 || block[4 * ch + 3] != 0) return false;
  }
  for (uint32_t ch = 0; ch < channels; ++ch) {
    // The cast to int16_t restores the sign: bytes FF FF are -1, not 65535.
    State s = {(int16_t)(block[4 * ch] | block[4 * ch + 1] << 8), block[4 * ch + 2]};
    frames[ch] = (int16_t)s.p;
    for (uint32_t n = 0; n < 64; ++n) {
      const uint8_t byte = block[code_byte(channels, ch, n)];
      const uint32_t code = (n & 1) ? byte >> 4 : byte & 15;
      frames[(n + 1) * channels + ch] = (int16_t)step_code(&s, code);
    }
  }
  return true;
}

// Takes one or two channels, the room in headers and codes.
std::vector<uint8_t> adpcm_encode_block(uint32_t channels, const int16_t* frames, const uint8_t* start_index,
                                        int16_t* decoded) {
  AdpcmHeader headers[2] = {};
  uint8_t codes[128] = {};
  for (uint32_t ch = 0; ch < channels; ++ch) {
    headers[ch].sample = frames[ch];
    headers[ch].index = start_index[ch];
    // The header keeps the start index as given while the search uses at most 88, so a damaged
    // index can be written without reading outside the table.
    State s = {frames[ch], start_index[ch] > 88 ? 88 : start_index[ch]};
    if (decoded) decoded[ch] = frames[ch];
    for (uint32_t n = 0; n < 64; ++n) {
      const int32_t target = frames[(n + 1) * channels + ch];
      uint32_t best = 0;
      int64_t best_error = -1;
      for (uint32_t code = 0; code < 16; ++code) {
        State trial = s;
        const int64_t e = step_code(&trial, code) - target;
        const int64_t error = e < 0 ? -e : e;
        // Strictly less, so the lowest code wins a tie: codes 0 and 8 both leave the value alone
        // at step 7, and 0 is taken.
        if (best_error < 0 || error < best_error) {
          best = code;
          best_error = error;
        }
      }
      codes[ch * 64 + n] = (uint8_t)best;
      // The state moves on from the decoded value, not the signal, so the next code makes up for
      // this one's error.
      const int32_t v = step_code(&s, best);
      if (decoded) decoded[(n + 1) * channels + ch] = (int16_t)v;
    }
  }
  return adpcm_pack_block(channels, headers, codes);
}

std::vector<uint8_t> adpcm_encode_mono(const std::vector<int16_t>& signal, uint8_t start_index,
                                       std::vector<int16_t>* decoded) {
  std::vector<uint8_t> out;
  if (decoded) decoded->clear();
  // Rounds up: 100 samples make 2 blocks, the second holding samples 64 to 99 and then the tail.
  // An empty signal makes none.
  const size_t blocks = (signal.size() + 63) / 64;
  const int16_t tail = signal.empty() ? 0 : signal.back();
  for (size_t b = 0; b < blocks; ++b) {
    int16_t frames[65];
    for (size_t i = 0; i < 65; ++i) {
      const size_t at = b * 64 + i;
      frames[i] = at < signal.size() ? signal[at] : tail;
    }
    int16_t values[65];
    // Every block begins again at the same start index; the index reached in the block before is
    // not carried over.
    const std::vector<uint8_t> block = adpcm_encode_block(1, frames, &start_index, values);
    out.insert(out.end(), block.begin(), block.end());
    // The 65th value is left out because the next block's header sample takes its place.
    if (decoded) decoded->insert(decoded->end(), values, values + 64);
  }
  return out;
}
