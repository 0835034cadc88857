// Format directives of pl_printf, and a typed C++ front end for it.
//
// pl_printf reads every argument as one 32-bit word (an int, an unsigned or a
// pointer), except the double of %f without a count. A 64-bit integer or a
// bare 0 where a pointer belongs would silently shift every later argument,
// so code of the project calls it through zvk::plPrintf:
//  - an argument type that cannot be one word (64-bit integers, long double,
//    function or member pointers, class types) does not compile;
//  - before anything is put, each argument is matched against the directive
//    that reads it (an integer for c, C, d, u and for a '*' count, a double
//    for %f, a pointer for a, s, S and every counted directive); a mismatch or
//    a wrong number of arguments gives -5005 and leaves the list unchanged;
//  - a null pointer for a counted directive gives -52.
// A bad directive itself is left to pl_printf, which reports it the same way
// (-5005, with the items before it already put).
#ifndef ZVK_RUNTIME_PLFORMAT_H
#define ZVK_RUNTIME_PLFORMAT_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "zkrm32.h"

namespace zvk {
namespace plfmt {

// ---------------------------------------------------------------------------
// The directive grammar, shared by pl_printfV and the front end:
//   white space* '%' ('*' | digits)? ('h' | 'l')? letter
// where 'h' and 'l' must be followed by 'd' or 'u'.

enum class Step : uint8_t { End, Directive, Bad };

struct Directive {
    bool star = false;  // the count comes from the next argument
    uint32_t count = 0; // decimal count (when !star); 0 means none
    char size = 0;      // 'h', 'l' or 0
    char letter = 0;
};

constexpr bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Reads the next directive at p (advanced past it). A decimal count above
// INT32_MAX is refused like any other malformed directive.
constexpr Step next(const char*& p, Directive& d)
{
    while (isSpace(*p))
        ++p;
    if (*p == '\0')
        return Step::End;
    if (*p != '%')
        return Step::Bad;
    ++p;
    d = Directive{};
    if (*p == '*') {
        d.star = true;
        ++p;
    } else {
        while (*p >= '0' && *p <= '9') {
            const uint32_t digit = static_cast<uint32_t>(*p - '0');
            if (d.count > (static_cast<uint32_t>(INT32_MAX) - digit) / 10)
                return Step::Bad;
            d.count = d.count * 10 + digit;
            ++p;
        }
    }
    if (*p == 'h' || *p == 'l') {
        d.size = *p++;
        if (*p != 'd' && *p != 'u')
            return Step::Bad;
    }
    switch (*p) {
    case 'c':
    case 'C':
    case 'd':
    case 'u':
    case 'f':
    case 'a':
    case 's':
    case 'S':
    case 'o':
        d.letter = *p++;
        return Step::Directive;
    default:
        return Step::Bad;
    }
}

// The item type a directive puts, given its effective count (0 = none).
constexpr int itemType(const Directive& d, uint32_t count)
{
    switch (d.letter) {
    case 'c':
        return PL_CHAR;
    case 'C':
        return PL_WCHAR;
    case 'd':
        return d.size == 'h' ? PL_SHORT : d.size == 'l' ? PL_LONG : PL_INT;
    case 'u':
        return d.size == 'h' ? PL_USHORT : d.size == 'l' ? PL_ULONG : PL_UINT;
    case 'f':
        return PL_DOUBLE;
    case 'a':
        return PL_DBADDR;
    case 's':
        return count ? PL_CHAR : PL_STRING;
    case 'S':
        return count ? PL_WCHAR : PL_WSTRING;
    case 'o':
        return PL_BLOCK;
    default:
        return PL_NOTYPE;
    }
}

// ---------------------------------------------------------------------------
// Argument kinds of the front end.

enum class Kind : uint8_t { Int, Double, Pointer };

template <class T>
concept IntWord = (std::is_integral_v<T> && sizeof(T) <= 4) || (std::is_enum_v<T> && sizeof(T) <= 4);

// A type that travels as one argument word of pl_printf (or as the double
// of %f).
template <class T>
concept Word = IntWord<T> || std::is_same_v<T, float> || std::is_same_v<T, double> || std::is_null_pointer_v<T> ||
    (std::is_pointer_v<T> && !std::is_function_v<std::remove_pointer_t<T>>);

struct Arg {
    Kind kind = Kind::Int;
    int64_t value = 0; // integer value (for a '*' count)
    bool null = false; // null pointer
};

template <Word T>
constexpr Arg describe(T v)
{
    if constexpr (IntWord<T>)
        return Arg{Kind::Int, static_cast<int64_t>(v), false};
    else if constexpr (std::is_floating_point_v<T>)
        return Arg{Kind::Double, 0, false};
    else
        return Arg{Kind::Pointer, 0, v == nullptr};
}

// What pl_printf reads with va_arg: int, unsigned, double or void*.
template <Word T>
auto toWord(T v)
{
    if constexpr (std::is_enum_v<T>)
        return toWord(static_cast<std::underlying_type_t<T>>(v));
    else if constexpr (std::is_same_v<T, bool>)
        return static_cast<int>(v);
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
        return static_cast<int>(v);
    else if constexpr (std::is_integral_v<T>)
        return static_cast<unsigned>(v);
    else if constexpr (std::is_floating_point_v<T>)
        return static_cast<double>(v);
    else if constexpr (std::is_null_pointer_v<T>)
        return static_cast<const void*>(nullptr);
    else
        return static_cast<const void*>(v);
}

// Matches the arguments against the format. Returns 0 when pl_printf may be
// called (a malformed directive included: pl_printf reports it after putting
// the items before it), else -5005 or -52.
constexpr int16_t check(const char* format, const Arg* args, std::size_t n)
{
    if (!format)
        return S_INVNULL;
    const char* p = format;
    std::size_t ai = 0;
    for (;;) {
        Directive d;
        const Step step = next(p, d);
        if (step == Step::Bad)
            return 0;
        if (step == Step::End)
            return ai == n ? 0 : S_RPCINVDATATYPE;
        uint32_t count = d.count;
        if (d.star) {
            if (ai >= n || args[ai].kind != Kind::Int)
                return S_RPCINVDATATYPE;
            const int64_t v = args[ai++].value;
            if (v < 0 || v > INT32_MAX)
                return S_RPCINVDATATYPE;
            count = static_cast<uint32_t>(v);
        }
        if (d.letter == 'o' && count == 0)
            return 0; // pl_printf refuses it
        Kind need = Kind::Pointer;
        if (count == 0) {
            switch (d.letter) {
            case 'c':
            case 'C':
            case 'd':
            case 'u':
                need = Kind::Int;
                break;
            case 'f':
                need = Kind::Double;
                break;
            default:
                need = Kind::Pointer;
                break;
            }
        }
        if (ai >= n || args[ai].kind != need)
            return S_RPCINVDATATYPE;
        if (need == Kind::Pointer && count > 0 && args[ai].null)
            return S_INVNULL;
        ++ai;
    }
}

} // namespace plfmt

// Puts one item per directive into list, like pl_printf, with every argument
// checked against its directive first (see the top of this file).
template <plfmt::Word... Args>
int16_t plPrintf(PL_DATADESC* list, const char* format, Args... args)
{
    const plfmt::Arg described[sizeof...(Args) + 1] = {plfmt::describe(args)..., plfmt::Arg{}};
    if (const int16_t rc = plfmt::check(format, described, sizeof...(Args)); rc != 0)
        return rc;
    return pl_printf(list, format, plfmt::toWord(args)...);
}

} // namespace zvk

#endif
