// Put and Get of the event records, and the registrations of their
// container forms.
#include "evlink9/records.h"

#include <mutex>

// Each Get reads its fields in exactly the order its Put writes them, so any field added, removed
// or moved must change both, or values land in the wrong members.
CRpcContainer& thCodePage::Put(CRpcContainer& c) { return c.Put(Name).Put(CodePage); }
CRpcContainer& thCodePage::Get(CRpcContainer& c) { return c.Get(Name).Get(CodePage); }

CRpcContainer& thType::Put(CRpcContainer& c) { return c.Put(ID).Put(ParentID).Put(Name).Put(Description); }
CRpcContainer& thType::Get(CRpcContainer& c) { return c.Get(ID).Get(ParentID).Get(Name).Get(Description); }

CRpcContainer& thSource::Put(CRpcContainer& c) { return c.Put(ID).Put(TypeID).Put(Name).Put(Description); }
CRpcContainer& thSource::Get(CRpcContainer& c) { return c.Get(ID).Get(TypeID).Get(Name).Get(Description); }

CRpcContainer& thCategory::Put(CRpcContainer& c)
{
    return c.Put(ID).Put(SourceID).Put(Flags).Put(Name).Put(Description);
}
CRpcContainer& thCategory::Get(CRpcContainer& c)
{
    return c.Get(ID).Get(SourceID).Get(Flags).Get(Name).Get(Description);
}

// thFamily writes Name before ID, unlike the other records; this order is the record's container
// form.
CRpcContainer& thFamily::Put(CRpcContainer& c) { return c.Put(Name).Put(ID).Put(Description).Put(Code); }
CRpcContainer& thFamily::Get(CRpcContainer& c) { return c.Get(Name).Get(ID).Get(Description).Get(Code); }

CRpcContainer& thElemWord::Put(CRpcContainer& c) { return c.Put(Word).Put(LangID); }
CRpcContainer& thElemWord::Get(CRpcContainer& c) { return c.Get(Word).Get(LangID); }

CRpcContainer& thWords::Put(CRpcContainer& c)
{
    // The element count goes after Orig and ProgID as a 32-bit value, so that Get knows how many
    // word pairs follow.
    const std::int32_t count = static_cast<std::int32_t>(rpcem_detail::checkedCount(Elems.size()));
    c.Put(Orig).Put(ProgID).Put(count);
    for (thElemWord& e : Elems)
        e.Put(c);
    return c;
}

CRpcContainer& thWords::Get(CRpcContainer& c)
{
    // Cleared first, so a Get into a reused record replaces its translations instead of appending
    // to them.
    Elems.clear();
    std::int32_t count = 0;
    c.Get(Orig).Get(ProgID).Get(count);
    // Each translation is two values: a count the container cannot hold is
    // refused before anything is allocated for it.
    if (count < 0 || static_cast<std::size_t>(count) > c.size() / 2)
        rpcem_detail::FailShape(RPC_ERR_MISMATCH, "thWords::Get");
    // The reservation comes only after the check: a container of size 10 accepts a count of at
    // most 5.
    Elems.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        thElemWord e;
        e.Get(c);
        Elems.push_back(std::move(e));
    }
    return c;
}

CRpcContainer& thMessage::Put(CRpcContainer& c)
{
    // Ten fields, ending with Line and File; Get reads the same ten in the same order.
    return c.Put(ID).Put(Text).Put(OwnerID).Put(PatternID).Put(Code).Put(Data).Put(UserID).Put(Time).Put(Line).Put(
        File);
}
CRpcContainer& thMessage::Get(CRpcContainer& c)
{
    return c.Get(ID).Get(Text).Get(OwnerID).Get(PatternID).Get(Code).Get(Data).Get(UserID).Get(Time).Get(Line).Get(
        File);
}

CRpcContainer& thPattern::Put(CRpcContainer& c)
{
    // Eighteen fields in three groups of six; the grouping into three statements does not change
    // the order, which Get mirrors.
    c.Put(ID).Put(TypeID).Put(SourceID).Put(CategoryID).Put(FamilyID).Put(Code);
    c.Put(Name).Put(Caption).Put(Text).Put(Description).Put(Flags).Put(Buttons);
    return c.Put(MessageType).Put(Level).Put(Show).Put(RID).Put(ParentRID).Put(Version);
}
CRpcContainer& thPattern::Get(CRpcContainer& c)
{
    c.Get(ID).Get(TypeID).Get(SourceID).Get(CategoryID).Get(FamilyID).Get(Code);
    c.Get(Name).Get(Caption).Get(Text).Get(Description).Get(Flags).Get(Buttons);
    return c.Get(MessageType).Get(Level).Get(Show).Get(RID).Get(ParentRID).Get(Version);
}

namespace {

// The stored container is appended as it is, with no count in front, so Get cannot tell where it
// ends.
CRpcContainer& putFields(CRpcContainer& c, const CRpcContainer& fields)
{
    c.Append(fields);
    return c;
}

// Moves every value left in c into a fresh container and then assigns it, so fields is replaced
// rather than extended and c is left empty; anything after this record in c is taken as well.
CRpcContainer& takeRest(CRpcContainer& c, CRpcContainer& fields)
{
    CRpcContainer taken;
    while (!c.empty()) {
        taken.push_back(c.front());
        c.pop_front();
    }
    fields = taken;
    return c;
}

} // namespace

// The parameter records carry no fixed shape: Put appends their Fields, and Get takes whatever
// remains.
CRpcContainer& thParam::Put(CRpcContainer& c) { return putFields(c, Fields); }
CRpcContainer& thParam::Get(CRpcContainer& c) { return takeRest(c, Fields); }
CRpcContainer& thPatternParam::Put(CRpcContainer& c) { return putFields(c, Fields); }
CRpcContainer& thPatternParam::Get(CRpcContainer& c) { return takeRest(c, Fields); }

CRpcContainer& ucsRetMess::Put(CRpcContainer& c)
{
    return c.Put(Type).Put(Flags).Put(ID).Put(Caption).Put(Text).Put(Buttons).Put(Code);
}
CRpcContainer& ucsRetMess::Get(CRpcContainer& c)
{
    return c.Get(Type).Get(Flags).Get(ID).Get(Caption).Get(Text).Get(Buttons).Get(Code);
}

namespace {

// The 28 registrations in their fixed order; they live until the process
// ends.
struct EventSerialisers {
    // Members are constructed in declaration order, so this list is the order of registration,
    // with single and vector forms interleaved as written.
    CRpcSerialFor<ucVector<std::string>> strings;
    CRpcSerialFor<ucVector<std::int32_t>> longs;
    CRpcSerialFor<ucVector<double>> doubles;
    CRpcSerialFor<ucVector<std::int16_t>> shorts;
    CRpcSerialFor<ucVector<bool>> bools;
    CRpcSerialFor<ucVector<std::uint64_t>> ids;
    CRpcSerialFor<ucBLOBrpc> blob;
    CRpcSerialFor<thParam> param;
    CRpcSerialFor<thPatternParam> patternParam;
    CRpcSerialFor<thType> type;
    CRpcSerialFor<ucVector<thType>> types;
    CRpcSerialFor<thSource> source;
    CRpcSerialFor<ucVector<thSource>> sources;
    CRpcSerialFor<thCategory> category;
    CRpcSerialFor<ucVector<thCategory>> categories;
    CRpcSerialFor<thPattern> pattern;
    CRpcSerialFor<ucVector<thPattern>> patterns;
    CRpcSerialFor<ucSimple<UserList>> user;
    CRpcSerialFor<ucVector<ucSimple<UserList>>> users;
    CRpcSerialFor<thMessage> message;
    CRpcSerialFor<ucVector<thMessage>> messages;
    CRpcSerialFor<ucsRetMess> retMess;
    CRpcSerialFor<ucVector<thFamily>> families;
    CRpcSerialFor<thFamily> family;
    CRpcSerialFor<ucVector<thCodePage>> codePages;
    CRpcSerialFor<thCodePage> codePage;
    CRpcSerialFor<ucVector<thWords>> wordLists;
    CRpcSerialFor<thWords> words;
};

} // namespace

// The function-local static gives one construction even when several threads make the first call
// together; later calls do nothing.
void RegisterEventRecordSerialisers()
{
    // Built on first call, destroyed with the other statics at exit.
    static EventSerialisers serialisers;
    (void)serialisers;
}
