/*
 * Encodes back-reference streams while keeping a copy of what they decode to. Literals wait in
 * pending_ until they fill a run command or ride on a copy or end command, body_ gathers the
 * commands, and finish puts the header in front. lz_compress drives the same writer with matches
 * found through a hash table.
 */
#include "tests/support/lz_builder.h"

#include <string.h>

namespace {

// The limits follow the field widths: distance less one has 10, 14 or 17 bits, and length less 3,
// 4 or 5 has 3, 6 or 10 bits.
bool fits(LzForm form, uint32_t distance, uint32_t n) {
  switch (form) {
    case LzForm::Short: return distance >= 1 && distance <= 1024 && n >= 3 && n <= 10;
    case LzForm::Medium: return distance >= 1 && distance <= 16384 && n >= 4 && n <= 67;
    case LzForm::Long: return distance >= 1 && distance <= 131072 && n >= 5 && n <= 1028;
    case LzForm::Auto: return false;
  }
  return false;
}

}  // namespace

void LzWriter::flush_runs() {
  while (pending_.size() >= 4) {
    size_t n = pending_.size() & ~(size_t)3;
    // 112 bytes give 0xFB, the last run code, as 0xFC and above mark the end command. With 118
    // bytes pending, runs of 112 and 4 go out and 2 bytes stay.
    if (n > 112) n = 112;
    body_.push_back((uint8_t)(0xE0 + n / 4 - 1));
    body_.insert(body_.end(), pending_.begin(), pending_.begin() + (long)n);
    pending_.erase(pending_.begin(), pending_.begin() + (long)n);
    ++counts[3];
  }
}

void LzWriter::literals(const uint8_t* bytes, size_t n) {
  pending_.insert(pending_.end(), bytes, bytes + n);
  output_.insert(output_.end(), bytes, bytes + n);
  flush_runs();
}

bool LzWriter::literal_run(const uint8_t* bytes, uint32_t n) {
  // Pending literals come earlier in the output, so writing a run past them would swap the order.
  if (!pending_.empty() || n < 4 || n > 112 || n % 4) return false;
  body_.push_back((uint8_t)(0xE0 + n / 4 - 1));
  body_.insert(body_.end(), bytes, bytes + n);
  output_.insert(output_.end(), bytes, bytes + n);
  ++counts[3];
  return true;
}

bool LzWriter::copy(uint32_t distance, uint32_t n, LzForm form) {
  if (form == LzForm::Auto) {
    form = fits(LzForm::Short, distance, n)    ? LzForm::Short
           : fits(LzForm::Medium, distance, n) ? LzForm::Medium
                                               : LzForm::Long;
  }
  // Auto falls back to Long unchecked, so this test also rejects what no form can hold. Nothing
  // has been written yet when it fails.
  if (!fits(form, distance, n) || pending_.size() > 3) return false;
  uint32_t l = (uint32_t)pending_.size();
  uint32_t d = distance - 1;
  switch (form) {
    case LzForm::Short:
      // Distance 300 and length 5 with nothing pending give d = 299 and the bytes 0x28, 0x2B. The
      // top bit stays clear, which tells this form from the others.
      body_.push_back((uint8_t)(((d >> 8) << 5) | ((n - 3) << 2) | l));
      body_.push_back((uint8_t)d);
      ++counts[0];
      break;
    case LzForm::Medium:
      body_.push_back((uint8_t)(0x80 | (n - 4)));
      body_.push_back((uint8_t)((l << 6) | (d >> 8)));
      body_.push_back((uint8_t)d);
      ++counts[1];
      break;
    default:
      body_.push_back((uint8_t)(0xC0 | ((d >> 16) << 4) | (((n - 5) >> 8) << 2) | l));
      body_.push_back((uint8_t)(d >> 8));
      body_.push_back((uint8_t)d);
      body_.push_back((uint8_t)(n - 5));
      ++counts[2];
      break;
  }
  // The literals follow the command bytes but decode before the copy. They are already in output_,
  // so the distance counts back from their end.
  body_.insert(body_.end(), pending_.begin(), pending_.end());
  pending_.clear();
  // Byte by byte, so that a distance below the length repeats the period. (A distance past
  // the start leaves the tracked output short; such streams are for failure tests.)
  for (uint32_t i = 0; i < n && distance <= output_.size(); ++i) output_.push_back(output_[output_.size() - distance]);
  return true;
}

std::vector<uint8_t> LzWriter::finish() {
  if (end_command) {
    body_.push_back((uint8_t)(0xFC | pending_.size()));
    body_.insert(body_.end(), pending_.begin(), pending_.end());
    ++counts[4];
  }
  pending_.clear();
  uint64_t size = declared_size >= 0 ? (uint64_t)declared_size : output_.size();
  uint32_t width = (type_ & 0x80) ? 4 : 3;
  std::vector<uint8_t> s;
  s.push_back(type_);
  s.push_back(0xFB);
  // Sizes are stored high byte first: 5000 in three bytes is 00 13 88.
  for (uint32_t i = width; i-- > 0;) s.push_back((uint8_t)(size >> (8 * i)));
  if (type_ & 1)
    for (uint32_t i = width; i-- > 0;) s.push_back((uint8_t)(second_size >> (8 * i)));
  s.insert(s.end(), body_.begin(), body_.end());
  return s;
}

std::vector<uint8_t> lz_compress(const std::vector<uint8_t>& input) {
  // Three size bytes hold at most 16777215, so larger inputs need the 4-byte type.
  LzWriter w(input.size() >= 16777216 ? 0x90 : 0x10);
  // Hash of the next 4 bytes -> last position; one candidate per position is enough for a
  // test encoder.
  const uint32_t kBits = 16;
  std::vector<int64_t> last((size_t)1 << kBits, -1);
  auto hash = [&](size_t i) {
    uint32_t v;
    memcpy(&v, &input[i], 4);
    return (v * 2654435761u) >> (32 - kBits);
  };
  size_t i = 0;
  size_t n = input.size();
  while (i < n) {
    uint32_t best = 0;
    uint32_t best_d = 0;
    if (i + 4 <= n) {
      uint32_t h = hash(i);
      int64_t c = last[h];
      last[h] = (int64_t)i;
      // The hash only proposes a position; the bytes are compared below. A match may run past i
      // into itself: "abcabcabc" becomes three literals and a copy of 6 from distance 3.
      if (c >= 0 && i - (size_t)c <= 131072) {
        size_t len = 0;
        size_t limit = n - i < 1028 ? n - i : 1028;
        while (len < limit && input[(size_t)c + len] == input[i + len]) ++len;
        // These bounds mirror fits, so the copy call below is accepted for each match chosen here.
        if (len >= 5 || (len >= 4 && i - (size_t)c <= 16384) || (len >= 3 && i - (size_t)c <= 1024)) {
          best = (uint32_t)len;
          best_d = (uint32_t)(i - (size_t)c);
        }
      }
    }
    if (best) {
      w.copy(best_d, best);
      // Positions inside the match are indexed too, so later data can refer to them. The bound
      // keeps the 4-byte hash read within the input.
      for (size_t k = 1; k < best && i + k + 4 <= n; ++k) last[hash(i + k)] = (int64_t)(i + k);
      i += best;
    } else {
      w.literals(&input[i], 1);
      ++i;
    }
  }
  return w.finish();
}
