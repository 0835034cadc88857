// Records of the event system. Each catalogue record writes itself into a
// typed container (Put) and reads itself back (Get) field by field, in one
// fixed order that the server's event module uses too. The system's "long"
// is 32 bits: every such field is std::int32_t, every "unsigned long"
// std::uint32_t, so that none goes out as an 8-byte value.
//
// The field names are this library's; the meaning of the values is the
// server's, and the client carries them as they come.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "evlink9/evlink9.h"
#include "rpcem/rpccontainer.h"
#include "rpcem/serial.h"
#include "rpcem/ucblob.h"
#include "zkadm32ex.h"

// A code page of the event catalogue.
class EVLINK9_API thCodePage {
public:
    virtual CRpcContainer& Put(CRpcContainer& c);
    virtual CRpcContainer& Get(CRpcContainer& c);
    virtual ~thCodePage() = default;

    std::string Name;
    std::int32_t CodePage = 0;
};

class EVLINK9_API thType {
public:
    virtual CRpcContainer& Put(CRpcContainer& c);
    virtual CRpcContainer& Get(CRpcContainer& c);
    virtual ~thType() = default;

    std::uint64_t ID = 0;
    std::uint64_t ParentID = 0;
    std::string Name;
    std::string Description;
};

class EVLINK9_API thSource {
public:
    virtual CRpcContainer& Put(CRpcContainer& c);
    virtual CRpcContainer& Get(CRpcContainer& c);
    virtual ~thSource() = default;

    std::uint64_t ID = 0;
    std::uint64_t TypeID = 0;
    std::string Name;
    std::string Description;
};

class EVLINK9_API thCategory {
public:
    virtual CRpcContainer& Put(CRpcContainer& c);
    virtual CRpcContainer& Get(CRpcContainer& c);
    virtual ~thCategory() = default;

    std::uint64_t ID = 0;
    std::uint64_t SourceID = 0;
    std::uint32_t Flags = 0;
    std::string Name;
    std::string Description;
};

class EVLINK9_API thFamily {
public:
    virtual CRpcContainer& Put(CRpcContainer& c);
    virtual CRpcContainer& Get(CRpcContainer& c);
    virtual ~thFamily() = default;

    std::string Name;
    std::uint64_t ID = 0;
    std::string Description;
    std::int32_t Code = 0;
};

// One translation of a dictionary word.
class EVLINK9_API thElemWord {
public:
    virtual CRpcContainer& Put(CRpcContainer& c);
    virtual CRpcContainer& Get(CRpcContainer& c);
    virtual ~thElemWord() = default;

    std::string Word;
    std::int32_t LangID = -1;
};

// A dictionary word: the source text, its program and its translations.
class EVLINK9_API thWords {
public:
    virtual CRpcContainer& Put(CRpcContainer& c);
    // Reads the translations one by one; a count that is negative or larger
    // than the values left in the container is refused (505) before any
    // element is made.
    virtual CRpcContainer& Get(CRpcContainer& c);
    virtual ~thWords() = default;

    std::string Orig;
    std::uint64_t ProgID = 0;
    std::vector<thElemWord> Elems;
};

// A stored message of the event log.
class EVLINK9_API thMessage {
public:
    virtual CRpcContainer& Put(CRpcContainer& c);
    virtual CRpcContainer& Get(CRpcContainer& c);
    virtual ~thMessage() = default;

    std::uint64_t ID = 0;
    std::string Text;
    std::uint64_t OwnerID = 0;
    std::uint64_t PatternID = 0;
    std::int32_t Code = 0;
    ucBLOBrpc Data;
    std::uint64_t UserID = 0;
    std::int32_t Time = 0;
    std::int32_t Line = 0;
    std::string File;
};

// An event definition (the pattern that an event code selects).
class EVLINK9_API thPattern {
public:
    virtual CRpcContainer& Put(CRpcContainer& c);
    virtual CRpcContainer& Get(CRpcContainer& c);
    virtual ~thPattern() = default;

    std::uint64_t ID = 0;
    std::uint64_t TypeID = 0;
    std::uint64_t SourceID = 0;
    std::uint64_t CategoryID = 0;
    std::uint64_t FamilyID = 0;
    std::int32_t Code = 0;
    std::string Name;
    std::string Caption;
    std::string Text;
    std::string Description;
    std::int16_t Flags = 0;
    char Buttons = 0;
    std::uint64_t MessageType = 0;
    std::int32_t Level = 0;
    std::int32_t Show = 0;
    std::uint64_t RID = 0;
    std::uint64_t ParentRID = 0;
    std::int32_t Version = 0;
};

// Query and filter records whose fields the caller and the server agree
// on: they carry the caller's values as they are. Put writes them in order;
// Get takes every value that is left in the container (the record is the
// last input of each call that sends one).
class EVLINK9_API thParam {
public:
    virtual CRpcContainer& Put(CRpcContainer& c);
    virtual CRpcContainer& Get(CRpcContainer& c);
    virtual ~thParam() = default;

    CRpcContainer Fields;
};

class EVLINK9_API thPatternParam {
public:
    virtual CRpcContainer& Put(CRpcContainer& c);
    virtual CRpcContainer& Get(CRpcContainer& c);
    virtual ~thPatternParam() = default;

    CRpcContainer Fields;
};

// One server user as the server sends it: the opaque 48-byte record of the
// administration client (zkadm32ex.h).
static_assert(sizeof(UserList) == 48, "UserList is 48 bytes");

// The server's answer to an event: what to show to the user.
struct RetMessage {
    std::uint64_t Type = 0; // kind of message (dialog icon)
    std::int16_t Flags = 0; // 2 show, 4 append file and line, 0x1000 no description
    std::uint64_t ID = 0;   // message id
    std::string Caption;
    std::string Text;
    char Buttons = 0;
    std::int32_t Code = 0;

    // No description: type, flags and id 0, caption and text empty (buttons
    // and code are not looked at).
    bool IsEmpty() const { return Type == 0 && Flags == 0 && ID == 0 && Caption.empty() && Text.empty(); }
};

// RetMessage as a container record.
class EVLINK9_API ucsRetMess : public RetMessage {
public:
    ucsRetMess() = default;
    ucsRetMess(const RetMessage& m) : RetMessage(m) {}
    virtual CRpcContainer& Put(CRpcContainer& c);
    virtual CRpcContainer& Get(CRpcContainer& c);
    virtual ~ucsRetMess() = default;
};

// One event kept in the offline buffer until it can be sent.
struct Message {
    std::int32_t Code = 0;
    ucVector<std::string> Params;
    ucBLOBrpc Data;
    std::string DataText; // the text form of Data as it was stored
    std::string User;
    std::string Host;
    std::uint64_t OwnerID = 0;
    std::int32_t Time = 0;
    std::int32_t Line = 0;
    std::string File;
    std::int32_t Language = 0;
};

// Puts the container forms of the event records (and of the vectors and
// plain records the event calls use) in force, in their fixed order. Called
// by the library when it is loaded, and by any program that exchanges these
// records itself (the development server); a second call does nothing. The
// forms stay in force until the process ends.
EVLINK9_API void RegisterEventRecordSerialisers();
