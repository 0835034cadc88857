// The catalogue calls of x_EvSys (functions 9 to 60) and the dictionary
// calls (61 to 66), one line each through the call frame: the function's
// number and name, its result type and its inputs in the order they travel.
// The system's "long" goes out as a 32-bit value, its "unsigned long" as an
// unsigned one.
#include "zvkevents/client/jupframe.h"

using F = JUPClient::Frame;
using I32 = std::int32_t;
using U32 = std::uint32_t;
using U64 = std::uint64_t;
using IDs = ucVector<std::uint64_t>;

// Each line sends the function's number and name with its inputs in the order written, and returns
// the reply read as the template argument's type. get<void> reads nothing back. The two longs
// travel as 32-bit values, so only their low 32 bits reach the server.
void JUPClient::DeleteOldEvents(long a, long b) { F::get<void>(*this, {9, "DeleteOldEvents"}, I32(a), I32(b)); }
ucVector<thCodePage> JUPClient::GetAllCodePages()
{
    return F::get<ucVector<thCodePage>>(*this, {10, "GetAllCodePages"});
}
// The id is narrowed to 32 bits like every long of this file. The reply is read as one code page
// record.
thCodePage JUPClient::GetCodePage(long id) { return F::get<thCodePage>(*this, {11, "GetCodePage"}, I32(id)); }
void JUPClient::AddCodePage(thCodePage cp) { F::get<void>(*this, {12, "AddCodePage"}, cp); }
void JUPClient::SetCodePage(thCodePage cp) { F::get<void>(*this, {13, "SetCodePage"}, cp); }
// The reply is read as a signed 32-bit value and widened to int. The Del and Check calls below
// that return int work the same way.
int JUPClient::DelCodePage(long id) { return F::get<I32>(*this, {14, "DelCodePage"}, I32(id)); }
ucVector<thType> JUPClient::GetAllTypes() { return F::get<ucVector<thType>>(*this, {15, "GetAllTypes"}); }
IDs JUPClient::GetAllTypesIDs() { return F::get<IDs>(*this, {16, "GetAllTypesIDs"}); }
// Record ids of types, sources, categories, patterns, families, users and messages travel
// unchanged as 64-bit values.
thType JUPClient::GetType(U64 id) { return F::get<thType>(*this, {17, "GetType"}, id); }
void JUPClient::AddNewType(thType t) { F::get<void>(*this, {18, "AddNewType"}, t); }
U64 JUPClient::GetLastTypeID() { return F::get<U64>(*this, {19, "GetLastTypeID"}); }
// The flag travels after the record as the second input, as in SetSourceName and SetCategoryName.
void JUPClient::SetTypeName(thType t, bool flag) { F::get<void>(*this, {20, "SetTypeName"}, t, flag); }
int JUPClient::DelType(U64 id) { return F::get<I32>(*this, {21, "DelType"}, id); }
ucVector<thSource> JUPClient::GetAllSources() { return F::get<ucVector<thSource>>(*this, {22, "GetAllSources"}); }
IDs JUPClient::GetAllSourcesIDs() { return F::get<IDs>(*this, {23, "GetAllSourcesIDs"}); }
thSource JUPClient::GetSource(U64 id) { return F::get<thSource>(*this, {24, "GetSource"}, id); }
U64 JUPClient::GetLastIDSources() { return F::get<U64>(*this, {25, "GetLastIDSources"}); }
void JUPClient::AddNewSource(thSource s) { F::get<void>(*this, {26, "AddNewSource"}, s); }
void JUPClient::SetSourceName(thSource s, bool flag) { F::get<void>(*this, {27, "SetSourceName"}, s, flag); }
// The two ints follow the id, each as a 32-bit value, in the order a then b.
int JUPClient::DelSource(U64 id, int a, int b) { return F::get<I32>(*this, {28, "DelSource"}, id, I32(a), I32(b)); }
ucVector<thCategory> JUPClient::GetAllCategorys()
{
    return F::get<ucVector<thCategory>>(*this, {29, "GetAllCategorys"});
}
IDs JUPClient::GetAllCategorysIDs() { return F::get<IDs>(*this, {30, "GetAllCategorysIDs"}); }
thCategory JUPClient::GetCategory(U64 id) { return F::get<thCategory>(*this, {31, "GetCategory"}, id); }
U64 JUPClient::GetLastIDCats() { return F::get<U64>(*this, {32, "GetLastIDCats"}); }
void JUPClient::AddNewCategory(thCategory c) { F::get<void>(*this, {33, "AddNewCategory"}, c); }
void JUPClient::SetCategoryName(thCategory c, bool flag) { F::get<void>(*this, {34, "SetCategoryName"}, c, flag); }
int JUPClient::DelCategory(U64 id, int a) { return F::get<I32>(*this, {35, "DelCategory"}, id, I32(a)); }
// An unsigned long travels as an unsigned 32-bit value, so only its low 32 bits reach the server.
int JUPClient::CheckCategory(unsigned long id) { return F::get<I32>(*this, {36, "CheckCategory"}, U32(id)); }
ucVector<thPattern> JUPClient::GetAllPatterns() { return F::get<ucVector<thPattern>>(*this, {37, "GetAllPatterns"}); }
ucVector<thPattern> JUPClient::GetFilteredPatterns(thPatternParam f)
{
    return F::get<ucVector<thPattern>>(*this, {38, "GetFilteredPatterns"}, f);
}
IDs JUPClient::GetFilteredPatternsIDs(thPatternParam f)
{
    return F::get<IDs>(*this, {39, "GetFilteredPatternsIDs"}, f);
}
thPattern JUPClient::GetPattern(U64 id) { return F::get<thPattern>(*this, {40, "GetPattern"}, id); }
U64 JUPClient::GetLastIDPatterns() { return F::get<U64>(*this, {41, "GetLastIDPatterns"}); }
// Unlike the Add and Set calls for the other records, which read nothing back, AddNewPattern,
// SetPatternName and SetPatternNameNotRIDChange read a 64-bit id back.
U64 JUPClient::AddNewPattern(thPattern p) { return F::get<U64>(*this, {42, "AddNewPattern"}, p); }
U64 JUPClient::SetPatternName(thPattern p) { return F::get<U64>(*this, {43, "SetPatternName"}, p); }
U64 JUPClient::SetPatternNameNotRIDChange(thPattern p)
{
    return F::get<U64>(*this, {44, "SetPatternNameNotRIDChange"}, p);
}
void JUPClient::DelPattern(U64 id) { F::get<void>(*this, {45, "DelPattern"}, id); }
// The code goes first as a 32-bit value, then the 64-bit id.
int JUPClient::CheckPattern(long code, U64 id) { return F::get<I32>(*this, {46, "CheckPattern"}, I32(code), id); }
// The signed 32-bit reply is widened to long, so a negative reply stays negative.
long JUPClient::GetNextCodOfPattern(unsigned long a) { return F::get<I32>(*this, {47, "GetNextCodOfPattern"}, U32(a)); }
ucVector<thFamily> JUPClient::GetAllFamilies() { return F::get<ucVector<thFamily>>(*this, {48, "GetAllFamilies"}); }
IDs JUPClient::GetAllFamiliesIDs() { return F::get<IDs>(*this, {49, "GetAllFamiliesIDs"}); }
thFamily JUPClient::GetFamily(U64 id) { return F::get<thFamily>(*this, {50, "GetFamily"}, id); }
void JUPClient::AddNewFamily(thFamily f) { F::get<void>(*this, {51, "AddNewFamily"}, f); }
U64 JUPClient::GetNextFamilyID() { return F::get<U64>(*this, {52, "GetNextFamilyID"}); }
void JUPClient::SetFamilyName(thFamily f) { F::get<void>(*this, {53, "SetFamilyName"}, f); }
int JUPClient::DelFamily(U64 id) { return F::get<I32>(*this, {54, "DelFamily"}, id); }
ucVector<ucSimple<UserList>> JUPClient::GetServerUsers()
{
    return F::get<ucVector<ucSimple<UserList>>>(*this, {55, "GetServerUsers"});
}
IDs JUPClient::GetServerUsersIDs() { return F::get<IDs>(*this, {56, "GetServerUsersIDs"}); }
ucSimple<UserList> JUPClient::GetServerUser(U64 id)
{
    return F::get<ucSimple<UserList>>(*this, {57, "GetServerUser"}, id);
}
ucVector<thMessage> JUPClient::GetAllMessages(thParam& q)
{
    return F::get<ucVector<thMessage>>(*this, {58, "GetAllMessages"}, q);
}
ucVector<thMessage> JUPClient::GetMessagesByParent(U64& parent)
{
    return F::get<ucVector<thMessage>>(*this, {59, "GetMessagesByParent"}, parent);
}
void JUPClient::DelMessage(U64 id) { F::get<void>(*this, {60, "DelMessage"}, id); }

// ---- words and record ids ---------------------------------------------------

void JUPClient::GetRIDs(IDs& rids, unsigned long& count, const char* text)
{
    // The reply carries the id list first and then a 32-bit count. The callback reads them in that
    // order, and swapping the two Get calls would misread the reply.
    U32 n = 0;
    // A null text goes out as an empty string and is never dereferenced.
    F::call(
        *this, {61, "GetRIDs"}, [&](CRpcContainer& out) { out.Get(rids).Get(n); }, std::string(text ? text : ""));
    // count is set only after the call returns. If the call throws, count keeps the value it had.
    count = n;
}
ucVector<thWords> JUPClient::GetWords(U64 prog, std::string a, std::string b)
{
    return F::get<ucVector<thWords>>(*this, {62, "GetWords"}, prog, a, b);
}
ucVector<thWords> JUPClient::GetListWordsFromOrig(std::string orig)
{
    return F::get<ucVector<thWords>>(*this, {63, "GetListWordsFromOrig"}, orig);
}
// SetWord and DelWord read their reply as a signed 16-bit value.
short JUPClient::SetWord(thWords w) { return F::get<std::int16_t>(*this, {65, "SetWord"}, w); }
short JUPClient::DelWord(thWords w) { return F::get<std::int16_t>(*this, {66, "DelWord"}, w); }

short JUPClient::GetWord(long lang, U64 prog, std::string orig, std::string& out)
{
    // Without a session no call is made: GetWord returns -3392 and leaves out as it was.
    if (GetSess() == 0)
        return -3392;
    // With a session, the reply string replaces out and the result is 0. If the frame call throws,
    // out is left unchanged and the exception passes to the caller.
    out = F::get<std::string>(*this, {64, "GetWord"}, I32(lang), prog, orig);
    return 0;
}
