#pragma once
// Pieces of the heuristic stack tracer for 32-bit code, read through code readers: the return-address
// test, the frame-pointer chain, the prepared stack captured at the moment of an exception, and the
// removal of repeated stack areas left by recursion.
//
// Prepared stack (little-endian bytes): a 32-bit entry count, then per entry 1 byte anchor flag (the
// entry is a frame-pointer slot) and the 32-bit value; entries are ordered from the stack top down.

#include <cstdint>
#include <string>
#include <vector>

#include "report/qeldisasm.h"

namespace qel {

// The length of the call whose last byte is Before[7] (Before holds the 8 bytes in front of a
// candidate return address); 0 when none ends there.
int32_t CallLengthOfBytes(const uint8_t* Before);
// The length of the call that ends right before Value in Code (E8 rel32: 5; FF /2 or /3: 2, 3, 4, 6 or
// 7; far call 9A: 7), 0 when none does or the 8 bytes before Value cannot be read.
int32_t CallLengthBefore(const TCodeReader& Code, TCodeAddress Value);
bool LooksLikeReturnAddress32(const TCodeReader& Code, TCodeAddress Value);

// The frame-pointer slots (the return-address slot of each frame) from Ebp upwards, in address
// order; Stack covers [Bottom, Top).
std::vector<TCodeAddress> CollectEbpFrames(const TCodeReader& Stack, uint32_t Ebp, TCodeAddress Bottom, TCodeAddress Top);

// The quick capture: every stack word from Top - 4 down to Bottom that looks like a return address,
// flagged when it is a frame-pointer slot (the word below such a slot, the saved frame pointer, is
// skipped); stops at the first slot that holds StopAt when UseStopAt. Empty when the range cannot be
// read.
std::string CapturePreparedStack(const TCodeReader& Stack, const TCodeReader& Code, uint32_t Ebp, TCodeAddress Top,
                                 TCodeAddress Bottom, bool UseStopAt, TCodeAddress StopAt);

struct TPreparedEntry {
  bool Anchor = false;
  uint32_t Value = 0;
};
// The entries of a prepared stack; false when its length does not match its count.
bool ReadPreparedStack(const std::string& Prepared, std::vector<TPreparedEntry>& Entries);

// One stack candidate as recursion removal sees it.
struct TRecursionItem {
  uint32_t Value = 0;
  bool Valid = true;
  bool Anchor = false;
  bool Keep = false;  // never invalidated (the start item, the creator item)
};
// Collapses repeated areas (A B A B -> A B, A A A -> A) by invalidating the newer repetition, in
// passes until a pass removes nothing. Items are ordered oldest first. When the newer repetition holds
// an item to keep, the older one goes instead (same values, so the same text); when both do, the
// area stays. Returns the number invalidated.
int32_t RemoveRecursion(std::vector<TRecursionItem>& Items);

}  // namespace qel
