// A record store behind "_qvrdm" for the end-to-end tests of record access:
// per database (the low half of the db handle), records of each type of a
// DictionaryModel with their addresses and bytes, key indexes, sets as
// ordered member lists per owner, BLOBs per record and field, per-session
// currency, record and set locks that conflict across sessions, and the
// record counts. It is a protocol peer, not a database engine: everything
// lives in memory and is searched plainly.
//
// Numbering as the dictionary model answers it: record type 10000 + record
// index, set 20000 + set index (a bare set index is taken too), field
// record index x 1000 + position. Addresses: the record's file number, then
// a slot number (high half, low half) counted from 1 per database.
//
// Functions served (number, inputs -> outputs), db handle last:
//   connect 6, discon 32, findco 37, findfm 38, findlm 39, findnm 40,
//   findpm 41, ismember 46, isowner 47, members 62: (set)
//   crfree 9, curkey 27, delete 30, recnext 71, recprev 72: ()
//   crget 10 -> address; crset 13 (address); crtype 15 -> short
//   crlock 11 (mode); crslock 14, cslock 18 (set, mode); csfree 17 (set)
//   crread 12 (field) -> block; crwrite 16 (field, data)
//   csmget 19, csoget 23 (set) -> address; csmset 21, csoset 25 (set, address)
//   fillnew 35, recwrite 75 (record type, data); recread 73 (type) -> block
//   recfrst 69, reclast 70, recset 74 (type)
//   keydir 49 (field, 1 backward); keyfind 51 (field, data);
//   keyfrst 52, keylast 53, keynext 54, keyprev 55 (field); keyread 57 -> block
//   rdcurr 67 (length) -> [block,] size; wrcurr 96 (block, length)
//   blobdelete 116, blobsize 120 -> long, blobtell 121 -> long (field);
//   blobread 117 (field, length) -> block, count; blobwrite 118 (field,
//   length, block); blobseek 119 (field, offset, origin 0 set 1 current 2 end)
//   rectot 122 (type) -> unsigned long
//
// The saved currency of rdcurr is an opaque block: a header with a check
// sum, the db handle and the session; wrcurr refuses a block that is cut,
// altered, or from another session or database (S_INVPARM), and forgets
// addresses of records deleted in between.
//
// Locks: "r" is shared, "w" exclusive, per record and per set (crslock) or
// set owner (cslock); a request that conflicts with another session's lock
// answers S_UNAVAIL. A session's lock on the same object is re-granted or
// upgraded when no other session holds it.
#pragma once

#include <cstdint>
#include <memory>

#include "devserver/contract.h"
#include "devserver/dictmodel.h"

namespace zvk::dev {

class RecordStore {
public:
    // Function numbers of "_qvrdm" that the store answers.
    enum Function : std::int16_t {
        kCrfree = 9,
        kCrget = 10,
        kCrlock = 11,
        kCrread = 12,
        kCrset = 13,
        kCrslock = 14,
        kCrtype = 15,
        kCrwrite = 16,
        kCsfree = 17,
        kCslock = 18,
        kCsmget = 19,
        kCsmset = 21,
        kCsoget = 23,
        kCsoset = 25,
        kConnect = 6,
        kCurkey = 27,
        kDelete = 30,
        kDiscon = 32,
        kFillnew = 35,
        kFindco = 37,
        kFindfm = 38,
        kFindlm = 39,
        kFindnm = 40,
        kFindpm = 41,
        kIsmember = 46,
        kIsowner = 47,
        kKeydir = 49,
        kKeyfind = 51,
        kKeyfrst = 52,
        kKeylast = 53,
        kKeynext = 54,
        kKeyprev = 55,
        kKeyread = 57,
        kMembers = 62,
        kRdcurr = 67,
        kRecfrst = 69,
        kReclast = 70,
        kRecnext = 71,
        kRecprev = 72,
        kRecread = 73,
        kRecset = 74,
        kRecwrite = 75,
        kWrcurr = 96,
        kBlobdelete = 116,
        kBlobread = 117,
        kBlobwrite = 118,
        kBlobseek = 119,
        kBlobsize = 120,
        kBlobtell = 121,
        kRectot = 122,
    };

    // The model is copied; install it on the server separately for the
    // dictionary and descriptors.
    explicit RecordStore(const DictionaryModel& model);

    // Registers every function above on the server.
    void install(RpcServer& server);

    // Test helpers: the number of records of a type (10000 + index) in a
    // database, and the bytes of the record at an address.
    std::uint32_t count(std::uint16_t database, std::int16_t recordType) const;
    bool read(std::uint16_t database, const DB_ADDR& address, std::vector<std::uint8_t>& bytes) const;
    // The number of calls the store has answered (for a server that keeps
    // no records).
    std::uint64_t calls() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace zvk::dev
