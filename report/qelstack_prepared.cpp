/*
 * Recognizes likely return addresses on a 32-bit stack and thins out repeated areas, reading stack
 * and code through the readers it is given. The capture walks from the stack top down, keeps words
 * that follow a call instruction and flags those lying in slots of the frame-pointer chain; the
 * packed result can be unpacked later without the stack. Recursion removal works on a separate
 * item list and marks entries invalid instead of erasing them, so the caller's indexes stay
 * usable. No state is kept between calls.
 */
#include "report/qelstack_prepared.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace qel {

// b[0..7] are the 8 bytes before the candidate (b[7] at Value - 1).
int32_t CallLengthOfBytes(const uint8_t* b) {
  // A call of length L starts at b[8 - L], so FF at b[6] is tested as a 2-byte call. Bits 4 and 5
  // of the next byte must be 01, which means register field 2 or 3: for FF D0, 0xD0 >> 4 is 0xD,
  // and 0xD & 3 is 1.
  auto indirect = [&](int Ff) { return b[Ff] == 0xFF && ((b[Ff + 1] >> 4) & 3) == 1; };
  if (b[3] == 0xE8) return 5;
  if (indirect(6)) return 2;
  if (indirect(5)) return 3;
  if (indirect(4)) return 4;
  if (indirect(2)) return 6;
  if (indirect(1) || b[1] == 0x9A) return 7;
  return 0;
}

namespace {

bool ReadWord(const TCodeReader& R, TCodeAddress At, uint32_t& Value) {
  uint8_t b[4];
  if (!R.Read(At, b, 4)) return false;
  Value = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
          (static_cast<uint32_t>(b[3]) << 24);
  return true;
}

void Append(std::string& Out, bool Anchor, uint32_t Value) {
  Out += static_cast<char>(Anchor ? 1 : 0);
  for (int i = 0; i < 4; ++i) Out += static_cast<char>(Value >> (8 * i));
}

}  // namespace

int32_t CallLengthBefore(const TCodeReader& Code, TCodeAddress Value) {
  uint8_t b[8];
  // Below 8 the subtraction would wrap around to the end of the address space.
  if (Value <= 7 || !Code.Read(Value - 8, b, 8)) return 0;
  return CallLengthOfBytes(b);
}

bool LooksLikeReturnAddress32(const TCodeReader& Code, TCodeAddress Value) { return CallLengthBefore(Code, Value) != 0; }

std::vector<TCodeAddress> CollectEbpFrames(const TCodeReader& Stack, uint32_t Ebp, TCodeAddress Bottom, TCodeAddress Top) {
  std::vector<TCodeAddress> slots;
  slots.reserve(64);
  if (static_cast<uint64_t>(Bottom) < static_cast<uint64_t>(Ebp) + 4 && static_cast<uint64_t>(Ebp) + 4 < Top)
    slots.push_back(Ebp + 4);
  uint64_t current = Ebp;
  uint32_t saved = 0;
  while (Top >= 4 && current < static_cast<uint64_t>(Top) - 4 && ReadWord(Stack, static_cast<TCodeAddress>(current), saved)) {
    // The chain must climb strictly; a saved pointer at or below the current one could make the
    // walk circle, so it ends here.
    if (saved <= current) break;
    current = saved;
    if (static_cast<uint64_t>(Bottom) < current + 4 && current + 4 < Top) slots.push_back(static_cast<TCodeAddress>(current + 4));
  }
  std::sort(slots.begin(), slots.end());
  return slots;
}

std::string CapturePreparedStack(const TCodeReader& Stack, const TCodeReader& Code, uint32_t Ebp, TCodeAddress Top,
                                 TCodeAddress Bottom, bool UseStopAt, TCodeAddress StopAt) {
  if (Top <= Bottom || Top - Bottom < 4) return {};
  uint8_t probe[4];
  if (!Stack.Read(Bottom, probe, 4) || !Stack.Read(Top - 4, probe, 4)) return {};
  // The first four bytes are held back for the count, which is known after the walk.
  std::string out(4, '\0');
  out.reserve(4 + 64 * 5);
  const std::vector<TCodeAddress> slots = CollectEbpFrames(Stack, Ebp, Bottom, Top);
  std::ptrdiff_t slot = static_cast<std::ptrdiff_t>(slots.size()) - 1;
  uint32_t count = 0;
  // The position is signed and 64 bits wide, so the loop can step below address 0 and end even
  // when Bottom is 0.
  for (int64_t p = static_cast<int64_t>(Top) - 4; p >= static_cast<int64_t>(Bottom); p -= 4) {
    while (slot >= 0 && slots[static_cast<size_t>(slot)] > p) --slot;
    uint32_t value = 0;
    if (!ReadWord(Stack, static_cast<TCodeAddress>(p), value)) continue;
    if (UseStopAt && value == StopAt) break;
    if (value <= 7 || !LooksLikeReturnAddress32(Code, value)) continue;
    const bool anchor = slot >= 0 && slots[static_cast<size_t>(slot)] == p;
    Append(out, anchor, value);
    ++count;
    // Together with the loop's own step this moves 8 bytes: after an anchor at 0x1008 the next
    // word looked at is 0x1000.
    if (anchor) p -= 4;  // the saved frame pointer below the slot
  }
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>(count >> (8 * i));
  return out;
}

bool ReadPreparedStack(const std::string& Prepared, std::vector<TPreparedEntry>& Entries) {
  Entries.clear();
  if (Prepared.size() < 4) return false;
  uint32_t count = 0;
  std::memcpy(&count, Prepared.data(), 4);
  // Two entries need 4 + 2 * 5 = 14 bytes. Dividing the size avoids multiplying an unchecked
  // count, which could overflow.
  if ((Prepared.size() - 4) % 5 != 0 || (Prepared.size() - 4) / 5 != count) return false;
  for (uint32_t i = 0; i < count; ++i) {
    TPreparedEntry e;
    e.Anchor = Prepared[4 + 5 * i] != 0;
    std::memcpy(&e.Value, Prepared.data() + 5 + 5 * i, 4);
    Entries.push_back(e);
  }
  return true;
}

int32_t RemoveRecursion(std::vector<TRecursionItem>& Items) {
  int32_t removed = 0;
  for (bool again = true; again;) {
    again = false;
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(Items.size()) - 1; i >= 1; --i) {
      if (!Items[static_cast<size_t>(i)].Valid) continue;
      const uint32_t v = Items[static_cast<size_t>(i)].Value;
      std::ptrdiff_t j = i - 1;
      size_t between = 0;
      for (; j >= 0; --j) {
        if (!Items[static_cast<size_t>(j)].Valid) continue;
        if (Items[static_cast<size_t>(j)].Value == v) break;
        ++between;
      }
      if (j < 0) continue;
      // The valid items below i and below j, nearest first.
      std::vector<size_t> belowI, belowJ;
      // For A B A B, i = 3 finds its equal at j = 1 with one item between; belowI is {2}, belowJ
      // is {0}, both hold A, so items 3 and 2 go.
      for (std::ptrdiff_t k = i - 1; k >= 0 && belowI.size() < between; --k)
        if (Items[static_cast<size_t>(k)].Valid) belowI.push_back(static_cast<size_t>(k));
      for (std::ptrdiff_t k = j - 1; k >= 0 && belowJ.size() < between; --k)
        if (Items[static_cast<size_t>(k)].Valid) belowJ.push_back(static_cast<size_t>(k));
      if (belowJ.size() < between) continue;
      bool same = true;
      for (size_t k = 0; k < between && same; ++k) same = Items[belowI[k]].Value == Items[belowJ[k]].Value;
      if (!same) continue;
      // A repetition holding the start item drops its older copy: the start item must stay listed.
      auto holdsKept = [&](size_t Top, const std::vector<size_t>& Below) {
        if (Items[Top].Keep) return true;
        for (size_t k : Below)
          if (Items[k].Keep) return true;
        return false;
      };
      size_t top = static_cast<size_t>(i);
      const std::vector<size_t>* below = &belowI;
      if (holdsKept(top, belowI)) {
        if (holdsKept(static_cast<size_t>(j), belowJ)) continue;
        top = static_cast<size_t>(j);
        below = &belowJ;
      }
      Items[top].Valid = Items[top].Anchor = false;
      for (size_t k : *below) Items[k].Valid = Items[k].Anchor = false;
      removed += 1 + static_cast<int32_t>(below->size());
      // A removal invalidates at least one valid item, so the passes come to an end.
      again = true;
    }
  }
  return removed;
}

}  // namespace qel
