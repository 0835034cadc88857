/* Shared definitions of every ZVK client library: export macros, the
 * calling-convention words of the original platform, and the record address. */
#ifndef ZVK_BASE_H
#define ZVK_BASE_H

#include <stddef.h>
#include <stdint.h>

#include "zvk_version.h"

#ifdef __cplusplus
#define ZVK_EXTERN_C extern "C"
#define ZVK_BEGIN_DECLS extern "C" {
#define ZVK_END_DECLS }
#else
#define ZVK_EXTERN_C
#define ZVK_BEGIN_DECLS
#define ZVK_END_DECLS
#endif

/* Every exported function is declared with ZVK_EXPORT. The libraries are
 * built with -fvisibility=hidden, so nothing else leaves them. */
#define ZVK_EXPORT __attribute__((visibility("default")))

/* The calling-convention words of the 32-bit Windows interface have no
 * meaning on this platform and expand to nothing. */
#define ZKAPI
#define ZKCDECL

/* A record address: file number, then the slot number as two unsigned
 * 16-bit halves, high half first. */
typedef struct DB_ADDR {
    int16_t file;
    uint16_t slotHigh;
    uint16_t slotLow;
} DB_ADDR;

#ifdef __cplusplus
static_assert(sizeof(DB_ADDR) == 6, "DB_ADDR is six bytes");
static_assert(offsetof(DB_ADDR, slotHigh) == 2 && offsetof(DB_ADDR, slotLow) == 4, "DB_ADDR layout");
#else
_Static_assert(sizeof(DB_ADDR) == 6, "DB_ADDR is six bytes");
#endif

#endif
