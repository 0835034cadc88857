// Shared between libraries (private, never installed). Used by:
//   libzkrdm32 (datamanip/operations.cpp, datamanip/marshal.h),
//   libzkadm32 (admin/classic.cpp, admin/extmodules.cpp, admin/filetransfer.cpp),
//   libzkdict32 (dict/downloads.cpp), libzkuapi32 (dbutil/tasks.cpp),
//   libEvLink9 through zvk_dbyname (dbyname/records.cpp).
//
// Typed front end of `call` for the project's own code.
//
// `call` reads its variable arguments by the formats: one 32-bit slot per
// int, a long long per `I` value, a double per %f, a pointer per pointer
// letter. A 64-bit `long` where an int slot is read, or a bare 0 where a
// pointer is read, breaks the whole argument list. The front end checks
// every argument's type against its directive before anything is called:
//
//   int16_t n = 0; void* block = nullptr;
//   zvk::callChecked(RPC_MODULE_QVRDM, 109, {"%hd%ld%lz", "%hd%P"},
//                    kind, id, dbHandle, &n, &block);
//
// With literal formats (the braced pair) a mismatch does not compile. With
// formats known only at run time, callDynamic makes the same check at the
// call and returns -5005 for a bad format and -5006 for a mismatch, sending
// nothing. The arguments are then converted to the slots that `call` reads.
//
// Accepted per directive:
//   count `*`, %d %u %z with h / l / no prefix, the session argument and
//   the kind, id and db handle of %t: an integer (or enum) of at most 32 bits;
//   %Id %Iu: a 64-bit integer; %f: a floating-point value;
//   %a: a DB_ADDR pointer; %c: a char pointer; %s: a char pointer;
//   %o and the data of %r and %t: an object pointer; %r's descriptor: a
//   PL_ITEM pointer. Input pointers may not be the literal nullptr.
//   Outputs: %p an object pointer; %P a pointer to a pointer; %s only
//   nullptr (it cannot be read); every other letter a pointer to an object
//   of the directive's size (a 6, c 1, f 8, h 2, I 8, none or l 4). nullptr
//   skips one reply value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "common/callformat.h"
#include "zkrdm32.h"

namespace zvk {

namespace callfront {

enum class Slot : unsigned char {
    Int32,   // count, 32-bit value, session, kind, id, db handle
    Int64,   // `I` value
    Double,  // %f
    DbAddr,  // %a
    Chars,   // %c, %s
    Object,  // %o, data of %r and %t
    Items,   // descriptor of %r
    OutAny,  // %p
    OutPtr,  // %P
    OutNone, // %s: only nullptr
    Out1,
    Out2,
    Out4,
    Out6,
    Out8,
};

constexpr int kMaxSlots = 96;

struct Plan {
    int16_t status = S_OKAY; // S_RPCINVDATATYPE for a bad format
    int count = 0;
    Slot slots[kMaxSlots] = {};

    constexpr void add(Slot s)
    {
        if (count < kMaxSlots)
            slots[count] = s;
        ++count;
    }
};

// The argument slots that the two formats ask for, in order.
constexpr Plan plan(const char* input, const char* output)
{
    Plan p;
    if (!input) {
        p.status = S_INVNULL;
        return p;
    }
    std::size_t pos = 0;
    rdm::Directive d;
    bool session = false;
    for (;;) {
        const rdm::Parse r = rdm::nextDirective(input, pos, d);
        if (r == rdm::Parse::End)
            break;
        if (r == rdm::Parse::Error || !rdm::inputDirectiveIsValid(d) || (d.letter == 'z' && session)) {
            p.status = S_RPCINVDATATYPE;
            return p;
        }
        if (d.counted)
            p.add(Slot::Int32);
        switch (d.letter) {
        case 'a':
            p.add(Slot::DbAddr);
            break;
        case 'c':
        case 's':
            p.add(Slot::Chars);
            break;
        case 'd':
        case 'u':
            p.add(d.prefix == 'I' ? Slot::Int64 : Slot::Int32);
            break;
        case 'f':
            p.add(Slot::Double);
            break;
        case 'o':
            p.add(Slot::Object);
            break;
        case 'r':
            p.add(Slot::Items);
            p.add(Slot::Object);
            break;
        case 't':
            p.add(Slot::Int32);
            p.add(Slot::Int32);
            p.add(Slot::Object);
            p.add(Slot::Int32);
            break;
        case 'z':
            p.add(Slot::Int32);
            session = true;
            break;
        default:
            break;
        }
    }
    if (!session)
        p.add(Slot::Int32);
    if (!output)
        return p;
    pos = 0;
    for (;;) {
        const rdm::Parse r = rdm::nextDirective(output, pos, d);
        if (r == rdm::Parse::End)
            break;
        if (r == rdm::Parse::Error) {
            p.status = S_RPCINVDATATYPE;
            return p;
        }
        if (d.counted)
            p.add(Slot::Int32);
        switch (d.letter) {
        case 'p':
            p.add(Slot::OutAny);
            break;
        case 'P':
            p.add(Slot::OutPtr);
            break;
        case 's':
            p.add(Slot::OutNone);
            break;
        default:
            switch (rdm::scalarOutputSize(d)) {
            case 1:
                p.add(Slot::Out1);
                break;
            case 2:
                p.add(Slot::Out2);
                break;
            case 6:
                p.add(Slot::Out6);
                break;
            case 8:
                p.add(Slot::Out8);
                break;
            default:
                p.add(Slot::Out4);
                break;
            }
        }
    }
    return p;
}

template <class T>
constexpr bool isSmallInteger()
{
    if constexpr (std::is_enum_v<T>)
        return sizeof(T) <= 4;
    else
        return std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 4;
}

template <class T>
constexpr bool isWritableObjectPointer()
{
    if constexpr (std::is_pointer_v<T>) {
        using P = std::remove_pointer_t<T>;
        return !std::is_const_v<P> && !std::is_function_v<P>;
    } else {
        return false;
    }
}

template <class T, std::size_t N>
constexpr bool isOutOfSize()
{
    if constexpr (std::is_null_pointer_v<T>) {
        return true;
    } else if constexpr (isWritableObjectPointer<T>()) {
        using P = std::remove_pointer_t<T>;
        if constexpr (std::is_void_v<P>)
            return false;
        else
            return sizeof(P) == N;
    } else {
        return false;
    }
}

template <class T>
constexpr bool accepts(Slot slot)
{
    using P = std::remove_cv_t<std::remove_pointer_t<T>>;
    constexpr bool pointer = std::is_pointer_v<T>;
    switch (slot) {
    case Slot::Int32:
        return isSmallInteger<T>();
    case Slot::Int64:
        return std::is_integral_v<T> && sizeof(T) == 8;
    case Slot::Double:
        return std::is_floating_point_v<T>;
    case Slot::DbAddr:
        return pointer && std::is_same_v<P, DB_ADDR>;
    case Slot::Chars:
        return pointer &&
               (std::is_same_v<P, char> || std::is_same_v<P, signed char> || std::is_same_v<P, unsigned char>);
    case Slot::Object:
        return pointer && !std::is_function_v<std::remove_pointer_t<T>>;
    case Slot::Items:
        return pointer && std::is_same_v<P, PL_ITEM>;
    case Slot::OutAny:
        return std::is_null_pointer_v<T> || isWritableObjectPointer<T>();
    case Slot::OutPtr:
        if constexpr (std::is_null_pointer_v<T>)
            return true;
        else if constexpr (isWritableObjectPointer<T>())
            return std::is_pointer_v<std::remove_pointer_t<T>>;
        else
            return false;
    case Slot::OutNone:
        return std::is_null_pointer_v<T>;
    case Slot::Out1:
        return isOutOfSize<T, 1>();
    case Slot::Out2:
        return isOutOfSize<T, 2>();
    case Slot::Out4:
        return isOutOfSize<T, 4>();
    case Slot::Out6:
        return isOutOfSize<T, 6>();
    case Slot::Out8:
        return isOutOfSize<T, 8>();
    }
    return false;
}

// 0, S_RPCINVDATATYPE (bad format) or S_RPCPARMMISMATCH (an argument's type
// or the number of arguments does not fit the formats).
template <class... Args>
constexpr int16_t check(const char* input, const char* output)
{
    const Plan p = plan(input, output);
    if (p.status != S_OKAY)
        return p.status;
    if (p.count != static_cast<int>(sizeof...(Args)) || p.count > kMaxSlots)
        return S_RPCPARMMISMATCH;
    int i = 0;
    const bool fits = (accepts<Args>(p.slots[i++]) && ...);
    return fits ? S_OKAY : S_RPCPARMMISMATCH;
}

// Not constexpr: reaching it during constant evaluation is the compile
// error that reports a bad format or a mismatched argument.
inline void call_format_does_not_match_arguments() {}

// The slot that `call` reads for an argument of type T.
template <class T>
auto toSlot(T value)
{
    if constexpr (std::is_null_pointer_v<T>)
        return static_cast<void*>(nullptr);
    else if constexpr (std::is_pointer_v<T>)
        return const_cast<void*>(static_cast<const volatile void*>(value));
    else if constexpr (std::is_floating_point_v<T>)
        return static_cast<double>(value);
    else if constexpr (std::is_enum_v<T>)
        return toSlot(static_cast<std::underlying_type_t<T>>(value));
    else if constexpr (sizeof(T) == 8)
        return static_cast<long long>(value);
    else if constexpr (std::is_signed_v<T>)
        return static_cast<int>(value);
    else
        return static_cast<unsigned>(value);
}

} // namespace callfront

// A pair of literal formats, checked against the argument types when the
// call is compiled.
template <class... Args>
struct CallFormats {
    const char* input;
    const char* output;

    consteval CallFormats(const char* in, const char* out) : input(in), output(out)
    {
        if (callfront::check<Args...>(in, out) != S_OKAY)
            callfront::call_format_does_not_match_arguments();
    }
};

template <class... Args>
int16_t callChecked(int16_t module, int16_t function, CallFormats<std::type_identity_t<Args>...> formats, Args... args)
{
    return ::call(module, function, formats.input, formats.output, callfront::toSlot(args)...);
}

template <class... Args>
int16_t callDynamic(int16_t module, int16_t function, const char* input, const char* output, Args... args)
{
    const int16_t status = callfront::check<Args...>(input, output);
    if (status != S_OKAY)
        return status;
    return ::call(module, function, input, output, callfront::toSlot(args)...);
}

} // namespace zvk
