// ucClientEvent: the session, the attachment of "x_EvSys" and the
// translation cache of the event-system client.
#include <cstdio>
#include <string>
#include <utility>

#include "admin/embind.h"
#include "evlink9/jupclient.h"
#include "zvkevents/client/session_link.h"

using evlink::SessionLink;

namespace {

// The file name that the exception thrown by LoadAndAttach reports.
constexpr const char* kSourceFile = "clientdll";

// kModuleName, an underscore and the fixed number 17092812; the 64-byte buffer makes snprintf cut
// any longer result.
std::string versionedModuleName()
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s_%i", ucClientEvent::kModuleName, 17092812);
    return buffer;
}

} // namespace

// Each constructor loads the translation cache at once; the destructor saves it back.
ucClientEvent::ucClientEvent() : session_(std::make_unique<SessionLink>()) { LoadTrans(); }

ucClientEvent::ucClientEvent(const std::string& name) : session_(std::make_unique<SessionLink>()), name_(name)
{
    LoadTrans();
}

// The copy shares the original's module number but not its ownership, so detaching through the
// copy never unbinds the module the original still uses.
ucClientEvent::ucClientEvent(const ucClientEvent& other)
    : session_(std::make_unique<SessionLink>(*other.session_)), name_(other.name_), cache_(other.cache_),
      module_(other.module_), ownsModule_(false)
{}

// Ownership of the attached module moves here; clearing it on the source keeps the source's
// DetachAndUnload from unbinding it too.
ucClientEvent::ucClientEvent(ucClientEvent&& other) noexcept
    : session_(std::make_unique<SessionLink>()), name_(std::move(other.name_)), cache_(std::move(other.cache_)),
      module_(other.module_), ownsModule_(other.ownsModule_)
{
    session_->TakeOver(*other.session_);
    other.ownsModule_ = false;
}

// The copy that results holds the module number without ownership, like a copy-constructed object.
ucClientEvent& ucClientEvent::operator=(const ucClientEvent& other)
{
    if (this != &other) {
        // What this object attached is let go before it takes the other's.
        if (ownsModule_)
            DetachAndUnload();
        *session_ = *other.session_;
        name_ = other.name_;
        cache_ = other.cache_;
        module_ = other.module_;
        ownsModule_ = false;
    }
    return *this;
}

ucClientEvent& ucClientEvent::operator=(ucClientEvent&& other) noexcept
{
    if (this != &other) {
        // The operator is noexcept, so an exception from detaching would end the program; it is
        // swallowed here instead.
        try {
            if (ownsModule_)
                DetachAndUnload();
        } catch (...) {
        }
        session_->TakeOver(*other.session_);
        name_ = std::move(other.name_);
        cache_ = std::move(other.cache_);
        module_ = other.module_;
        ownsModule_ = other.ownsModule_;
        other.ownsModule_ = false;
    }
    return *this;
}

ucClientEvent::~ucClientEvent()
{
    try {
        // The cache is saved before the disconnect, and each step's exceptions are absorbed by the
        // catch below.
        SaveTrans();
        Disconnect();
    } catch (...) {
        // A destructor lets nothing out.
    }
}

void ucClientEvent::SetName(const char* name) { name_ = name ? name : ""; }
void ucClientEvent::UpdateRIDs() {}

void ucClientEvent::SetSession(unsigned short n) { session_->Attach(n); }

// The session link takes the account either way; with save set, a separate copy is stored through
// its own Save.
void ucClientEvent::SetAccount(const ucNamedAccount& account, bool save)
{
    session_->SetAccount(account);
    if (save) {
        ucNamedAccount stored(account);
        stored.Save();
    }
}

const ucNamedAccount& ucClientEvent::GetAccount() const { return session_->Session(); }
std::string ucClientEvent::GetName() const { return session_->Session().GetTitle(); }
unsigned short ucClientEvent::GetSess() const { return session_->Number(); }

// module_ is -1 when no module is attached, so both an open session and an attached module are
// needed.
bool ucClientEvent::IsConnected() const { return session_->IsOpen() && module_ >= 0; }

bool ucClientEvent::TestConnect() { return session_->IsLoggedInReal() && module_ >= 0; }

// Any earlier attachment is let go first. Login runs only when the session is not yet open, and a
// nonzero login status is returned as it is; a failed attach throws instead of returning.
short ucClientEvent::Connect()
{
    Disconnect();
    if (!session_->IsOpen()) {
        const std::int16_t status = session_->Login();
        if (status != 0)
            return status;
    }
    LoadAndAttach();
    return 0;
}

// Returns 0 when nothing is connected. A CUsrvLiteEx raised while detaching becomes the return
// value, its code narrowed to short, and the logout still follows when this object owns the
// session.
short ucClientEvent::Disconnect()
{
    if (!IsConnected())
        return 0;
    short result = 0;
    try {
        DetachAndUnload();
    } catch (const CUsrvLiteEx& e) {
        result = static_cast<short>(e.GetCode());
    }
    if (session_->IsOwner())
        session_->Logout();
    return result;
}

short ucClientEvent::ToggleConnection() { return IsConnected() ? Disconnect() : Connect(); }

short ucClientEvent::LoadAndAttach()
{
    // Calling it again while attached returns the same module number without binding anew.
    if (module_ >= 0)
        return module_;
    const std::string versioned = versionedModuleName();
    const std::uint16_t session = session_->Number();
    // The versioned name first, then the plain one (asked twice: a module
    // that is being registered may answer the second time).
    const zvk::adm::BindResult bound = zvk::adm::bindModule({versioned, kModuleName, kModuleName}, session);
    if (bound.status != 0) {
        // The status reported is that of the last try when there were tries, otherwise the overall
        // status.
        const std::int16_t status = bound.tries.empty() ? bound.status : bound.tries.back();
        LogWrite("x_EvSys LoadAndAttach - Error N %hd due to attach module \"%s\" for session %hd\n", status,
                 kModuleName, static_cast<short>(session));
        throw CUsrvLiteEx(CUsrvLiteEx::kMessage, status, 237, kSourceFile, std::vector<std::string>{versioned},
                          "ucClientEvent::LoadAndAttach");
    }
    module_ = bound.module;
    ownsModule_ = true;
    return module_;
}

void ucClientEvent::DetachAndUnload()
{
    if (module_ < 0)
        return;
    const std::int16_t module = module_;
    // module_ is reset before the ownership check, so a copy forgets the module without unbinding
    // it. Detach and unload failures are only logged, never thrown.
    module_ = -1;
    // A copy uses the original's attachment and leaves it alone.
    if (!ownsModule_)
        return;
    ownsModule_ = false;
    const std::uint16_t session = session_->Number();
    const zvk::adm::UnbindResult r = zvk::adm::unbindModule(module, session);
    if (r.detach != 0)
        LogWrite("x_EvSys DetachAndUnload - Error N %hd due to detach module \"%s\" for session %hd\n", r.detach,
                 kModuleName, static_cast<short>(session));
    if (r.unload != 0)
        LogWrite("x_EvSys DetachAndUnload - Error N %hd due to unload module \"%s\" for session %hd\n", r.unload,
                 kModuleName, static_cast<short>(session));
}

// Always throws. A reply that starts with the server-exception marker replaces the local type,
// code, line, file and arguments with the server's, which are read in that order.
void ucClientEvent::Catcher(const CUsrvLiteEx& ex, const char* function, CRpcContainer& reply)
{
    int kind = ex.GetType();
    int code = ex.GetCode();
    int line = ex.GetLine();
    std::string file = ex.GetFile();
    std::vector<std::string> arguments = ex.GetArguments();
    bool fromServer = false;
    if (code == kServerExceptionResult && reply.size() >= 6) {
        std::int32_t tag = 0, size = 0, count = 0;
        reply.PeekFront(tag, size, count);
        if (tag == 2 && size == 1) {
            try {
                std::string marker;
                reply.Get(marker);
                if (marker == kServerExceptionGuid) {
                    // fromServer is set before the fields are read, so a reply that breaks off
                    // partway still rethrows in the server form, mixing the server values read so
                    // far with the local ones.
                    fromServer = true;
                    std::uint32_t k = 0, l = 0;
                    std::int32_t c = 0;
                    std::string f;
                    ucVector<std::string> args;
                    reply.Get(k);
                    kind = static_cast<int>(k);
                    reply.Get(c);
                    code = c;
                    reply.Get(l);
                    line = static_cast<int>(l);
                    reply.Get(f);
                    file = f;
                    reply.Get(args);
                    arguments.assign(args.begin(), args.end());
                }
            } catch (const CUsrvLiteEx&) {
                // What was read so far stands.
            }
        }
    }
    // The line is printed as an unsigned 32-bit value: a line of -1 shows as 4294967295.
    LogWrite("x_EvSys Cathcer - End for session %hd Error type %d code %d function '%s' line %lu file \"%s\"\n",
             static_cast<short>(session_->Number()), kind, code, function ? function : "",
             static_cast<unsigned long>(static_cast<std::uint32_t>(line)), file.c_str());
    // The server's exception names no function of this client: the function
    // name belongs to the frame's own errors only.
    if (fromServer)
        throw CUsrvLiteEx(kind, code, line, file.c_str(), arguments, nullptr);
    // Only a local exception keeps its extra text and function name.
    if (ex.HasExtraText())
        throw CUsrvLiteEx(kind, code, ex.GetExtraText(), line, file.c_str(), arguments, ex.GetFunction().c_str());
    throw CUsrvLiteEx(kind, code, line, file.c_str(), arguments, ex.GetFunction().c_str());
}

int ucClientEvent::LoadTrans()
{
    // The cache is cleared before loading, so a load that throws leaves an empty cache, and the
    // call returns 0.
    cache_.version = 0;
    cache_.count = 0;
    cache_.rids.clear();
    try {
        return cache_.Load(CTranslationCache::DefaultPath());
    } catch (...) {
        return 0;
    }
}

int ucClientEvent::SaveTrans()
{
    try {
        // Any exception from saving yields 0, which keeps the destructor's call to this method
        // from throwing.
        return cache_.Save(CTranslationCache::DefaultPath());
    } catch (...) {
        return 0;
    }
}
