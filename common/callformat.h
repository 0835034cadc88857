// Shared between libraries (private, never installed): read by libzkrdm32's
// marshaller (datamanip/call.cpp, datamanip/marshal.h) and, through
// common/callfront.h, by every library that calls `call`.
//
// The directive language of `call`: `%`, an optional `*` (count), an
// optional size prefix `h`, `l` or `I`, then one letter; white space
// between directives is skipped. Shared by the marshaller, which reads the
// formats at run time, and by the typed front end, which checks arguments
// against them at compile time; so everything here is constexpr.
#pragma once

#include <cstddef>

namespace zvk::rdm {

struct Directive {
    bool counted = false; // `*`
    char prefix = 0;      // 0, 'h', 'l' or 'I'
    char letter = 0;
};

enum class Parse { Directive, End, Error };

constexpr bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr bool isFormatSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the next directive at `pos` (advanced past it). End at the end of
// the format; Error for a character other than white space or `%`, or a
// format that ends inside a directive or has no letter where one belongs.
// Letters of both cases are read; an input directive takes only a..z.
constexpr Parse nextDirective(const char* format, std::size_t& pos, Directive& d)
{
    while (format[pos] && isFormatSpace(format[pos]))
        ++pos;
    if (!format[pos])
        return Parse::End;
    if (format[pos] != '%')
        return Parse::Error;
    ++pos;
    d = Directive{};
    if (format[pos] == '*') {
        d.counted = true;
        ++pos;
    }
    if (format[pos] == 'h' || format[pos] == 'l' || format[pos] == 'I') {
        // `h` and `l` are letters too: a prefix needs a letter after it.
        const char next = format[pos + 1];
        if (isLetter(next)) {
            d.prefix = format[pos];
            ++pos;
        } else if (format[pos] == 'I') {
            return Parse::Error;
        }
    }
    const char letter = format[pos];
    if (!isLetter(letter))
        return Parse::Error;
    d.letter = letter;
    ++pos;
    return Parse::Directive;
}

// The rules of an input directive beyond its form: the letter is one of
// a c d f o r s t u z; only d, u and z take a size prefix, and z takes h or
// l; a count stands only before a, c, o and r, and o requires it.
constexpr bool inputDirectiveIsValid(const Directive& d)
{
    switch (d.letter) {
    case 'a':
    case 'c':
    case 'r':
        return d.prefix == 0;
    case 'o':
        return d.prefix == 0 && d.counted;
    case 'f':
    case 's':
    case 't':
        return d.prefix == 0 && !d.counted;
    case 'd':
    case 'u':
        return !d.counted;
    case 'z':
        return !d.counted && (d.prefix == 'h' || d.prefix == 'l');
    default:
        return false;
    }
}

// Byte size of the destination of an output directive that reads a scalar:
// a 6, c 1, f 8; otherwise by the prefix, h 2, I 8, none or l 4.
constexpr std::size_t scalarOutputSize(const Directive& d)
{
    switch (d.letter) {
    case 'a':
        return 6;
    case 'c':
        return 1;
    case 'f':
        return 8;
    default:
        return d.prefix == 'h' ? 2 : d.prefix == 'I' ? 8 : 4;
    }
}

} // namespace zvk::rdm
