// Wire codec of parameter lists: a list turned into a request or reply body
// and back. Two forms, chosen by the peer's system type from the handshake:
// 0 selects the native form (little-endian, values as they lie in memory),
// any other value the XDR form (big-endian, 4-byte units, through libtirpc's
// memory streams). Pure: bytes in, list out and back, no I/O.
//
// Shared by the RPC layer and the development server, so both ends of the
// protocol use one codec; golden byte tests pin it to the layout.
#pragma once

#include <cstdint>

#include "zkrm32.h"

namespace zvk::wire {

// Statuses of the codec (they match the shared status table).
inline constexpr int16_t kOk = 0;
inline constexpr int16_t kNullArgument = -52;    // S_INVNULL
inline constexpr int16_t kBadDescriptor = -1065; // S_INVPARM
inline constexpr int16_t kNoMemory = -2010;      // S_NOMEMORY
inline constexpr int16_t kMalformed = -4000;     // S_DPLINTERR
inline constexpr int16_t kIntOverflow = -4002;   // S_DPLINTOVF
inline constexpr int16_t kIntUnderflow = -4005;  // S_DPLINTUNDF
inline constexpr int16_t kBadType = -5005;       // S_RPCINVDATATYPE

// The native form is used for system type 0 only.
inline constexpr bool isNative(uint16_t systemType) { return systemType == 0; }

// Packs every item of `list` (first to last; the cursor is not moved) into
// a new body allocated with rm_getMem, which the caller releases with
// rm_freeMemory. On success *body and *length are set; on failure they are
// left alone and nothing stays allocated.
//
// Packing normalises the list the way a sent list looks: a variable-size,
// array or structure item whose value pointer is NULL becomes an item
// without a value (flag 4, length 0), and the opening descriptor of every
// structure item gets the structure's byte size as its count.
//
// XDR form with (systemType & 0x30) == 0: every int must lie in
// -32768..32767 and every unsigned int must not exceed 65535 (-4005 below,
// -4002 above).
//
// Statuses: 0; -52 list, body or length NULL; -5005 a node of type 0, an
// unknown type, or type 19 in the XDR form (it has no XDR encoding);
// -1065 a bad structure descriptor or a structure larger than 4 GiB;
// -4005/-4002 range check; -4000 an XDR primitive failed; -2010 memory,
// or a body that would exceed 4 GiB.
int16_t pack(PL_DATADESC* list, uint16_t systemType, void** body, uint32_t* length);

// The same, with `headCount` shorts (type 4, no flags) from `head` packed
// before the list's first item: the bytes of a list that held them there,
// without putting them into the list.
int16_t pack(PL_DATADESC* list, uint16_t systemType, void** body, uint32_t* length, const int16_t* head,
             uint32_t headCount);

// Reads the items of `body` (untrusted bytes, `length` of them) up to the
// end word and appends them to `list`, which must be empty (no items, no
// owned block; else -1065). On success the cursor stands on the first item
// and the body is consumed:
//   native: values are referenced in place and the body becomes the list's
//           owned block (released by pl_reset); the body must be an
//           rm_getMem block (8-byte aligned, as every such block is);
//   XDR:    values are decoded into a new block owned by the list, and the
//           body is released with rm_freeMemory.
// On failure the list is left empty, nothing stays allocated, and the body
// still belongs to the caller.
//
// Statuses: 0; -52 list NULL, or body NULL with a non-zero length;
// -5005 an item of type 0 (other than the end word), an unknown type, or
// type 19 in the XDR form; -1065 the list is not empty, or a structure's
// descriptors are malformed, nest deeper than kMaxDepth, or (native) do not
// match the size or descriptor count sent with them; -4000 the body is
// malformed: too short for what it announces, no end word, local flag bits
// (2, 32) in an item word, a string without its terminator, a value not
// representable in memory; -2010 memory; any error of pl_put/pl_putStruct.
int16_t unpack(PL_DATADESC* list, void* body, uint32_t length, uint16_t systemType);

// The same, reading the first `headCount` items into `head` instead of the
// list when each of them is a 16-bit number with a value (type 4 or 5,
// neither the array nor the no-value flag): then *headTaken is true and
// the list holds the items after them. Otherwise *headTaken is false and
// the list holds every item, as unpack leaves it. The statuses are
// unpack's: an item the list would take is never the cause of a failure
// here that unpack would not report.
int16_t unpack(PL_DATADESC* list, void* body, uint32_t length, uint16_t systemType, int16_t* head, uint32_t headCount,
               bool* headTaken);

// Deepest nesting of groups inside one structure (the structure itself is
// depth 1).
inline constexpr int kMaxDepth = 32;

} // namespace zvk::wire
