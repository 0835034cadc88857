/*
 * CUsrvLiteEx carries an error's kind, code, line, file and function, optional argument strings
 * and extra text, and a list of trace entries. GetErrorText turns the kind and code into text:
 * system error text, a fixed container text, status text from rm_errinfoEx, or a catalog message
 * from the process-wide message module. It then adds the extra text. Save and Load move the fields
 * through a CRpcContainer in one fixed order that both must keep, and the module name is read and
 * set only under a mutex.
 */
#include "rpcem/usrvliteex.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/msgcatalog.h"
#include "platform/ui.h"
#include "platform/winerror.h"
#include "rpcem/internal.h"
#include "rpcem/rpccontainer.h"
#include "zkrm32.h"

namespace rpcem_detail {

// A function-local static built on its first call. RpcLibraryStartUp calls this first so that it
// is built before the other start-up tables.
std::string& MessageModuleName()
{
    static std::string name;
    return name;
}

} // namespace rpcem_detail

namespace {

// The message-module name is process-wide: one thread may set it while
// another builds a text from it.
constinit std::mutex g_moduleNameMutex;

// Returns a copy, so no caller holds a reference that a later setModuleName could change.
std::string moduleName()
{
    const std::lock_guard lock(g_moduleNameMutex);
    return rpcem_detail::MessageModuleName();
}

void setModuleName(std::string name)
{
    const std::lock_guard lock(g_moduleNameMutex);
    rpcem_detail::MessageModuleName().swap(name);
}

std::string orEmpty(const char* s) { return s ? std::string(s) : std::string(); }

} // namespace

std::string CUsrvLiteEx::TraceEntry::Format(bool withAddress) const
{
    std::string out;
    if (withAddress) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%p: ", address);
        out = buf;
    }
    return out + name + " - " + text;
}

CUsrvLiteEx::CUsrvLiteEx() = default;

CUsrvLiteEx::CUsrvLiteEx(int kind, int code, int line, const char* file, const char* function)
    : kind_(kind), code_(code), line_(line), file_(orEmpty(file)), function_(orEmpty(function))
{}

// hasExtra_ is set only for a non-null, non-empty extra, so an empty extra adds nothing to the
// text.
CUsrvLiteEx::CUsrvLiteEx(int kind, int code, const char* extra, int line, const char* file, const char* function)
    : kind_(kind), code_(code), line_(line), file_(orEmpty(file)), hasExtra_(extra && *extra), extra_(orEmpty(extra)),
      function_(orEmpty(function))
{}

CUsrvLiteEx::CUsrvLiteEx(int kind, int code, int line, const char* file, int count, const char* const* arguments,
                         const char* function)
    : kind_(kind), code_(code), line_(line), file_(orEmpty(file)), function_(orEmpty(function))
{
    // A null array gives no arguments, and a null entry becomes an empty string.
    for (int i = 0; arguments && i < count; ++i)
        arguments_.push_back(orEmpty(arguments[i]));
}

CUsrvLiteEx::CUsrvLiteEx(int kind, int code, int line, const char* file, const std::vector<std::string>& arguments,
                         const char* function)
    : kind_(kind), code_(code), line_(line), file_(orEmpty(file)), arguments_(arguments), function_(orEmpty(function))
{}

CUsrvLiteEx::CUsrvLiteEx(int kind, int code, const char* extra, int line, const char* file,
                         const std::vector<std::string>& arguments, const char* function)
    : kind_(kind), code_(code), line_(line), file_(orEmpty(file)), arguments_(arguments), hasExtra_(extra && *extra),
      extra_(orEmpty(extra)), function_(orEmpty(function))
{}

void CUsrvLiteEx::AddTrace(const void* address, std::string name, std::string text)
{
    trace_.push_back({address, std::move(name), std::move(text)});
}

// Each kind overwrites the default "Error ( code ). Unknown error." text. A container code outside
// the switch, or a message with no catalog, keeps the default. errno is saved and restored because
// the platform lookups may change it.
void CUsrvLiteEx::GetErrorText(std::string& text) const
{
    const int savedErrno = errno;
    text = "Error ( " + std::to_string(code_) + " )" + ". Unknown error.";
    switch (kind_) {
    case kWindows: {
        std::string t = zvk::platform::winErrorText(static_cast<std::uint32_t>(code_));
        if (t.empty()) {
            text = "Unknown Win32 error";
        } else {
            std::erase_if(t, [](char c) { return c == '\r' || c == '\n'; });
            text = t;
        }
        break;
    }
    case kContainer:
        switch (code_) {
        case RPC_ERR_DATA:
            text = "RPC data error.";
            break;
        case RPC_ERR_INTERNAL:
            text = "RPC internal error.";
            break;
        case RPC_ERR_END_OF_PARAMS:
            text = "RPC end of parameter list.";
            break;
        case RPC_ERR_BUFFER:
            text = "RPC insufficient buffer.";
            break;
        case RPC_ERR_MISMATCH:
            text = "RPC parameter mismatch.";
            break;
        case RPC_ERR_UNSUPPORTED_TYPE:
            text = "RPC unsupported data type";
            if (!arguments_.empty())
                text += "(" + arguments_.front() + ")";
            break;
        case RPC_ERR_ENCRYPTION:
            text = "RPC encryption error.";
            break;
        default:
            break;
        }
        break;
    case kStatus: {
        char buffer[1024];
        // Only the low 16 bits are passed. When rm_errinfoEx returns 2, the buffer is overwritten
        // with the status number.
        const int16_t status = static_cast<int16_t>(code_ & 0xFFFF);
        if (rm_errinfoEx(status, buffer, static_cast<int16_t>(sizeof buffer), 1) == 2)
            std::snprintf(buffer, sizeof buffer, "Error \u2116 %d", static_cast<int>(status));
        text = buffer;
        break;
    }
    case kMessage: {
        const auto catalog = zvk::platform::MessageCatalog::load(moduleName());
        if (!catalog)
            break;
        std::vector<const char*> inserts;
        for (const std::string& a : arguments_)
            inserts.push_back(a.empty() ? nullptr : a.c_str());
        const auto t = catalog->format(static_cast<std::uint32_t>(code_), inserts);
        text = t ? *t : "Unknown user error";
        break;
    }
    default:
        break;
    }
    if (hasExtra_) {
        if (!text.empty())
            text += "\n";
        text += extra_;
    }
    errno = savedErrno;
}

std::string CUsrvLiteEx::GetErrorText() const
{
    std::string text;
    GetErrorText(text);
    return text;
}

int CUsrvLiteEx::ShowMessage(void* /*window*/, const char* caption, unsigned style) const
{
    const std::string text = GetErrorText();
    return zvk::platform::messageBox(text.c_str(), caption,
                                     (style & zvk::platform::MB_TYPEMASK) | zvk::platform::MB_ICONERROR);
}

// kStatus gives 0 for code 0, 3 when the low half is zero or negative, and 2 otherwise. For
// example, 0x00010000 has a low half of 0 and gives 3. kMessage gives the top two bits of the
// code, 0 to 3, and any other kind gives 3 for a nonzero code.
int CUsrvLiteEx::GetSeverity() const
{
    switch (kind_) {
    case kStatus: {
        if (code_ == 0)
            return 0;
        const int16_t low = static_cast<int16_t>(code_ & 0xFFFF);
        return low <= 0 ? 3 : 2;
    }
    case kMessage:
        return static_cast<int>(static_cast<std::uint32_t>(code_) >> 30);
    default:
        return code_ != 0 ? 3 : 0;
    }
}

// A null name stores an empty name; this overload always reports success.
bool CUsrvLiteEx::SetMessageModule(const char* fileName)
{
    setModuleName(orEmpty(fileName));
    return true;
}

bool CUsrvLiteEx::SetMessageModule(void* moduleHandle)
{
    const auto name = zvk::platform::moduleFileName(moduleHandle);
    if (!name)
        return false;
    setModuleName(*name);
    return true;
}

std::string CUsrvLiteEx::GetMessageModule() { return moduleName(); }

// The order is kind, code, line, file, function, argument count, the arguments, hasExtra and
// extra. Load reads in exactly this order, so both must change together.
void CUsrvLiteEx::Save(CRpcContainer& c) const
{
    const std::int32_t code = code_;
    c.Put(kind_).Put(code).Put(line_).Put(file_).Put(function_);
    const std::uint32_t n = static_cast<std::uint32_t>(arguments_.size());
    c.Put(n);
    if (n)
        c.PutArray(arguments_.data(), static_cast<std::int32_t>(n));
    c.Put(hasExtra_).Put(extra_);
}

void CUsrvLiteEx::Load(CRpcContainer& c)
{
    // Read into a copy, so that a failure leaves this exception unchanged.
    CUsrvLiteEx loaded;
    std::int32_t code = 0;
    c.Get(loaded.kind_).Get(code).Get(loaded.line_).Get(loaded.file_).Get(loaded.function_);
    loaded.code_ = code;
    if (!c.empty()) {
        std::uint32_t n = 0;
        c.Get(n);
        // Each argument is one value: a count beyond what is left is refused
        // before anything is allocated.
        if (n > c.size())
            throw CUsrvLiteEx(kContainer, RPC_ERR_END_OF_PARAMS, __LINE__, "rpccontainer", "CRpcContainer::front");
        if (n) {
            loaded.arguments_.resize(n);
            c.GetArray(loaded.arguments_.data(), static_cast<std::int32_t>(n));
        }
    }
    c.Get(loaded.hasExtra_).Get(loaded.extra_);
    // The trace is not part of the wire form, so the loaded exception keeps this one's trace.
    loaded.trace_ = trace_;
    *this = std::move(loaded);
}
