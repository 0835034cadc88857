// The event-system client: ucClientEvent owns the server session, the
// attachment of the server extension module "x_EvSys" and the translation
// cache; JUPClient adds the version check, the call frame of the module's
// functions 6 to 66, events with the offline buffer, the catalogue and word
// calls, and message reporting through the message dialog.
//
// Every call of the module throws CUsrvLiteEx on failure, except sending an
// event (buffered, answered with a fallback text), GetMessageA, GetTrWord
// and UpdateRIDs, which swallow their errors, and the reporting calls,
// which answer with a button.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbyname/account.h"
#include "evlink9/cxml.h"
#include "evlink9/evlink9.h"
#include "evlink9/records.h"
#include "evlink9/translation.h"
#include "rpcem/rpccontainer.h"
#include "rpcem/serial.h"
#include "rpcem/ucblob.h"
#include "rpcem/usrvliteex.h"

// A parent window: the toolkit's own, opaque here.
class CWnd;

namespace evlink {
class SessionLink;
}

class EVLINK9_API ucClientEvent {
public:
    // Copies share the original's session number and module id without
    // owning them: destroying or disconnecting a copy never detaches the
    // module or logs out the session that the original uses. A move hands
    // the ownership over.
    ucClientEvent(const ucClientEvent& other);
    ucClientEvent(ucClientEvent&& other) noexcept;
    ucClientEvent& operator=(const ucClientEvent& other);
    ucClientEvent& operator=(ucClientEvent&& other) noexcept;
    // Saves the translation cache and disconnects; never throws.
    virtual ~ucClientEvent();

    virtual void SetName(const char* name);
    // Empty here; JUPClient compares the server's record ids.
    virtual void UpdateRIDs();

    // Uses the caller's session number n; the caller keeps it (no logout).
    void SetSession(unsigned short n);
    // The account that Connect logs in with; the session is this object's
    // from then on (Disconnect logs it out). With save, the account is also
    // stored in the registry; a store that cannot be written throws
    // (CUsrvLiteEx of kind 0, after the account has been taken).
    void SetAccount(const ucNamedAccount& account, bool save);
    const ucNamedAccount& GetAccount() const;
    // The title of the session's account (not the client name).
    std::string GetName() const;
    unsigned short GetSess() const;
    // The client name (default "EvLink9") that goes with every event.
    const std::string& GetClientName() const { return name_; }

    bool IsConnected() const;
    // The session answers the server and the module is attached.
    bool TestConnect();
    // Disconnects, logs in when the session is not open (its status is
    // returned) and attaches "x_EvSys"; a module failure throws (kind 4).
    short Connect();
    // Detaches the module (the code of a failure is returned) and logs out
    // an owned session; 0 when not connected.
    short Disconnect();
    short ToggleConnection();

    // The translation cache (entries, record ids, count, version).
    const CTranslationCache& Translations() const { return cache_; }

    static constexpr const char* kModuleName = "x_EvSys";
    static constexpr const char* kServerExceptionGuid = "{C6A7A040-DC0B-4580-8D0B-819392B4F13F}";
    static constexpr int kServerExceptionResult = 0x7FFF;

protected:
    ucClientEvent();
    explicit ucClientEvent(const std::string& name);

    // Attaches the module (versioned name first) once; returns its id.
    short LoadAndAttach();
    void DetachAndUnload();
    // Turns the exception of an x_EvSys call into the server's exception
    // that the reply carries (result 0x7FFF and the marker), logs it and
    // throws it; otherwise throws `ex` again with its own values.
    [[noreturn]] void Catcher(const CUsrvLiteEx& ex, const char* function, CRpcContainer& reply);
    int LoadTrans();
    int SaveTrans();

    evlink::SessionLink& Session() { return *session_; }
    const evlink::SessionLink& Session() const { return *session_; }

    std::unique_ptr<evlink::SessionLink> session_;
    std::string name_ = "EvLink9";
    CTranslationCache cache_;
    std::int16_t module_ = -1;
    bool ownsModule_ = false; // this object attached the module
};

class EVLINK9_API JUPClient : public ucClientEvent {
public:
    JUPClient();
    explicit JUPClient(int show);
    JUPClient(const std::string& name, int show);
    JUPClient(const JUPClient& other);
    JUPClient(JUPClient&& other) noexcept;
    JUPClient& operator=(const JUPClient& other);
    JUPClient& operator=(JUPClient&& other) noexcept;
    ~JUPClient() override;

    void SetName(const char* name) override;
    void UpdateRIDs() override;
    // -1 when show is 0; otherwise the message dialog's result.
    virtual int run_CDlgMessage(CWnd* parent, long code, RetMessage& message, int* applyToAll);

    static int GetClientVersion();
    int GetServerVersion();
    // ucClientEvent::Connect, then the version check, the record ids and
    // the events of the buffer. A version mismatch throws (kind 3, the
    // "Failure to connect..." text) after disconnecting.
    short Connect();

    // Where the buffer file lies: `name` in "Message" beside the program,
    // or under the temporary folder in a folder named after the client.
    // When the folder beside the program cannot be created or written, the
    // per-user folder ($XDG_STATE_HOME, else ~/.local/state)/zvk/<client>/Message
    // is used instead.
    void SetFileName(const std::string& name, bool temp);
    const std::string& GetBufferPath() const { return path_; }

    void SetOwnerMessage();
    void DelOwnerMessage();
    std::uint64_t GetOwnerID() const { return ownerId_; }

    // --- events (x_EvSys 7 and 8) ---------------------------------------
    RetMessage SendEvent(long code, long line, std::string file);
    RetMessage SendEvent(long code, const std::string& p1, long line, std::string file);
    RetMessage SendEvent(long code, const std::string& p1, const std::string& p2, long line, std::string file);
    RetMessage SendEvent(long code, const std::string& p1, const std::string& p2, const std::string& p3, long line,
                         std::string file);
    RetMessage SendEvent(long code, const std::string& p1, const std::string& p2, const std::string& p3,
                         const std::string& p4, long line, std::string file);
    RetMessage SendEvent(long code, const std::string& p1, const std::string& p2, const std::string& p3,
                         const std::string& p4, const std::string& p5, long line, std::string file);
    RetMessage SendEvent(long code, const std::string& p1, const ucBLOBrpc& data, long line, std::string file);
    RetMessage SendEvent(long code, const std::string& p1, const std::string& p2, const ucBLOBrpc& data, long line,
                         std::string file);
    RetMessage SendEvent(long code, const std::string& p1, const std::string& p2, const std::string& p3,
                         const ucBLOBrpc& data, long line, std::string file);
    RetMessage SendEvent(long code, const std::string& p1, const std::string& p2, const std::string& p3,
                         const std::string& p4, const ucBLOBrpc& data, long line, std::string file);
    RetMessage SendEvent(long code, const std::string& p1, const std::string& p2, const std::string& p3,
                         const std::string& p4, const std::string& p5, const ucBLOBrpc& data, long line,
                         std::string file);
    RetMessage SendEvent(long code, const ucVector<std::string>& params, long line, std::string file);
    RetMessage SendEvent(long code, const ucVector<std::string>& params, const ucBLOBrpc& data, long line,
                         std::string file);
    RetMessage SendEvent(const CUsrvLiteEx& ex, long line, std::string file);

    RetMessage RemoteSendEvent(const std::string& name, const long& code, const ucVector<std::string>& params,
                               const ucBLOBrpc& data, const std::string& user, const std::string& host,
                               std::uint64_t owner, const long& time, const long& line, const std::string& file,
                               long language);
    RetMessage GetRemoteMessage(std::uint64_t& id);
    // As GetRemoteMessage; an empty answer on failure.
    RetMessage GetMessageA(std::uint64_t& id);

    // --- reporting (the message dialog) ---------------------------------
    int TEvnMessage(CWnd* parent, long code, int* applyToAll);
    int TEvnMessage(CWnd* parent, long code, const std::string& s1, int* applyToAll);
    int TEvnMessage(CWnd* parent, long code, const std::string& s1, const std::string& s2, int* applyToAll);
    int TEvnMessage(CWnd* parent, long code, const std::string& s1, const std::string& s2, const std::string& s3,
                    int* applyToAll);
    int TEvnMessage(CWnd* parent, long code, const std::string& s1, const std::string& s2, const std::string& s3,
                    const std::string& s4, int* applyToAll);
    int TEvnMessage(CWnd* parent, long code, const ucVector<std::string>& params, int* applyToAll);
    int TEvnMessage(CWnd* parent, const CUsrvLiteEx& ex, int* applyToAll);

    int TEvnMessageL(CWnd* parent, long code, const std::string& s1, int* applyAll, long line, std::string file);
    int TEvnMessageL(CWnd* parent, long code, const std::string& s1, const std::string& s2, int* applyAll, long line,
                     std::string file);
    int TEvnMessageL(CWnd* parent, long code, const std::string& s1, const std::string& s2, const std::string& s3,
                     int* applyAll, long line, std::string file);
    int TEvnMessageL(CWnd* parent, long code, const std::string& s1, const std::string& s2, const std::string& s3,
                     const std::string& s4, int* applyAll, long line, std::string file);
    int TEvnMessageL(CWnd* parent, long code, int* applyAll, long line, std::string file);
    int TEvnMessageL(CWnd* parent, long code, const ucVector<std::string>& params, int* applyAll, long line,
                     std::string file);
    int TEvnMessageL(CWnd* parent, const CUsrvLiteEx& ex, int* applyAll, long line, std::string file);
    int TEvnMessageL_Default(CWnd* parent, long code, const ucVector<std::string>& params, int* applyAll,
                             const std::string& defaultText, char buttons, long line, std::string file);
    RetMessage OpenMessage(CWnd* parent, std::uint64_t& id);

    // --- catalogue (x_EvSys 9 to 60) -------------------------------------
    void DeleteOldEvents(long a, long b);
    ucVector<thCodePage> GetAllCodePages();
    thCodePage GetCodePage(long id);
    void AddCodePage(thCodePage cp);
    void SetCodePage(thCodePage cp);
    int DelCodePage(long id);
    ucVector<thType> GetAllTypes();
    ucVector<std::uint64_t> GetAllTypesIDs();
    thType GetType(std::uint64_t id);
    void AddNewType(thType t);
    std::uint64_t GetLastTypeID();
    void SetTypeName(thType t, bool flag);
    int DelType(std::uint64_t id);
    ucVector<thSource> GetAllSources();
    ucVector<std::uint64_t> GetAllSourcesIDs();
    thSource GetSource(std::uint64_t id);
    std::uint64_t GetLastIDSources();
    void AddNewSource(thSource s);
    void SetSourceName(thSource s, bool flag);
    int DelSource(std::uint64_t id, int a, int b);
    ucVector<thCategory> GetAllCategorys();
    ucVector<std::uint64_t> GetAllCategorysIDs();
    thCategory GetCategory(std::uint64_t id);
    std::uint64_t GetLastIDCats();
    void AddNewCategory(thCategory c);
    void SetCategoryName(thCategory c, bool flag);
    int DelCategory(std::uint64_t id, int a);
    int CheckCategory(unsigned long id);
    ucVector<thPattern> GetAllPatterns();
    ucVector<thPattern> GetFilteredPatterns(thPatternParam f);
    ucVector<std::uint64_t> GetFilteredPatternsIDs(thPatternParam f);
    thPattern GetPattern(std::uint64_t id);
    std::uint64_t GetLastIDPatterns();
    std::uint64_t AddNewPattern(thPattern p);
    std::uint64_t SetPatternName(thPattern p);
    std::uint64_t SetPatternNameNotRIDChange(thPattern p);
    void DelPattern(std::uint64_t id);
    int CheckPattern(long code, std::uint64_t id);
    long GetNextCodOfPattern(unsigned long a);
    ucVector<thFamily> GetAllFamilies();
    ucVector<std::uint64_t> GetAllFamiliesIDs();
    thFamily GetFamily(std::uint64_t id);
    void AddNewFamily(thFamily f);
    std::uint64_t GetNextFamilyID();
    void SetFamilyName(thFamily f);
    int DelFamily(std::uint64_t id);
    ucVector<ucSimple<UserList>> GetServerUsers();
    ucVector<std::uint64_t> GetServerUsersIDs();
    ucSimple<UserList> GetServerUser(std::uint64_t id);
    ucVector<thMessage> GetAllMessages(thParam& q);
    ucVector<thMessage> GetMessagesByParent(std::uint64_t& parent);
    void DelMessage(std::uint64_t id);

    // --- words and record ids (x_EvSys 61 to 66) -------------------------
    void GetRIDs(ucVector<std::uint64_t>& rids, unsigned long& count, const char* text);
    ucVector<thWords> GetWords(std::uint64_t prog, std::string a, std::string b);
    ucVector<thWords> GetListWordsFromOrig(std::string orig);
    short GetWord(long lang, std::uint64_t prog, std::string orig, std::string& out);
    short SetWord(thWords w);
    short DelWord(thWords w);
    // The translation of orig (cached, or asked of the server when the cache
    // is stale), or orig itself. Never throws; a failure is reported at most
    // once every 30 seconds.
    std::string GetTrWord(long lang, std::uint64_t prog, std::string orig);

    static constexpr int kClientVersion = 17092812;
    static constexpr int kVersionMismatch = 31540;
    static constexpr int kExitCode = 31769;

    // Implementation details shared by the library's own files.
    struct Frame;
    friend struct Frame;

private:
    static char ModDescription[];

    RetMessage SendEvent(long code, const std::string* p1, const std::string* p2, const std::string* p3,
                         const std::string* p4, const std::string* p5, const ucBLOBrpc* data, long line,
                         std::string file);
    RetMessage SendEvent(long code, const ucVector<std::string>& params, const ucBLOBrpc& data, const std::string& user,
                         const std::string& host, long line, std::string file);

    void AddInBuffer(long code, const ucVector<std::string>& params, const ucBLOBrpc& data, const std::string& user,
                     const std::string& host, std::uint64_t owner, long time, long line, const std::string& file,
                     long language);
    // Sends the events of the buffer file; each batch leaves the file once
    // the server has taken it.
    void SendBuffer();
    void SaveBuffer();
    int report(CWnd* parent, long code, const ucVector<std::string>& params, int* applyAll, long line,
               const std::string& file, int variant, const std::string* defaultText, char buttons);

    std::uint64_t ownerId_ = 0;
    bool ownerFlag_ = false;
    std::int16_t module16_ = 0;
    int show_ = 1;
    std::string fileName_;
    std::string path_;
    bool temp_ = false;
};
