// pl_printf and pl_printfV: one item per format directive.
//
// Every argument is one 32-bit word: an int or unsigned for a value, a
// pointer for anything given by address, the count of '*' an int; only %f
// without a count takes a double. Values given by pointer are referenced,
// not copied, so they must live until the list has been sent.
#include <cstdarg>

#include "runtime/plformat.h"
#include "zkrm32.h"

namespace {

using zvk::plfmt::Directive;
using zvk::plfmt::Step;

// Puts the item of one directive, reading its value argument.
int16_t putOne(PL_DATADESC* list, const Directive& d, uint32_t count, va_list& args)
{
    const int type = zvk::plfmt::itemType(d, count);
    if (count > 0) {
        // A pointer to count elements; a block is a byte length, not an array.
        const void* p = va_arg(args, void*);
        return type == PL_BLOCK ? pl_put(list, type, 0, p, count) : pl_put(list, type, PL_FLAG_ARRAY, p, count);
    }
    switch (d.letter) {
    case 'c': {
        const char v = static_cast<char>(va_arg(args, int));
        return pl_put(list, type, 0, &v, 0);
    }
    case 'C': {
        const char16_t v = static_cast<char16_t>(va_arg(args, unsigned));
        return pl_put(list, type, 0, &v, 0);
    }
    case 'd':
        if (d.size == 'h') {
            const int16_t v = static_cast<int16_t>(va_arg(args, int)); // the low 16 bits
            return pl_put(list, type, 0, &v, 0);
        } else {
            const int32_t v = va_arg(args, int);
            return pl_put(list, type, 0, &v, 0);
        }
    case 'u':
        if (d.size == 'h') {
            const uint16_t v = static_cast<uint16_t>(va_arg(args, unsigned));
            return pl_put(list, type, 0, &v, 0);
        } else {
            const uint32_t v = va_arg(args, unsigned);
            return pl_put(list, type, 0, &v, 0);
        }
    case 'f': {
        const double v = va_arg(args, double);
        return pl_put(list, type, 0, &v, 0);
    }
    case 'a':
    case 's':
    case 'S':
        // A NULL record address is refused by pl_put; a NULL string puts an
        // item without a value.
        return pl_put(list, type, 0, va_arg(args, void*), 0);
    default: // 'o' without a count
        return S_RPCINVDATATYPE;
    }
}

} // namespace

extern "C" {

ZVK_EXPORT int16_t pl_printfV(PL_DATADESC* list, const char* format, va_list args)
{
    if (!list || !format)
        return S_INVNULL;
    va_list ap;
    va_copy(ap, args);
    int16_t rc = S_OKAY;
    const char* p = format;
    for (;;) {
        Directive d;
        const Step step = zvk::plfmt::next(p, d);
        if (step == Step::End)
            break;
        if (step == Step::Bad) {
            rc = S_RPCINVDATATYPE;
            break;
        }
        uint32_t count = d.count;
        if (d.star) {
            const int n = va_arg(ap, int);
            if (n < 0) { // no element count is negative
                rc = S_RPCINVDATATYPE;
                break;
            }
            count = static_cast<uint32_t>(n);
        }
        rc = putOne(list, d, count, ap);
        if (rc != S_OKAY)
            break;
    }
    va_end(ap);
    return rc;
}

ZVK_EXPORT int16_t pl_printf(PL_DATADESC* list, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int16_t rc = pl_printfV(list, format, args);
    va_end(args);
    return rc;
}

} // extern "C"
