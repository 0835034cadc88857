// JUPClient: construction, the version check at connect time, where the
// buffer file lies, events (x_EvSys 7 and 8) and the offline buffer.
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

#include "evlink9/language.h"
#include "zvkevents/client/texts.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/utf8.h"
#include "zkrm32.h"
#include "zvkevents/client/eventbuffer.h"
#include "zvkevents/client/jupframe.h"
#include "zvkevents/client/places.h"
#include "zvkevents/client/session_link.h"

namespace {

// The source file name carried by the exceptions that Connect throws.
constexpr const char* kSourceFile = "jupclient";
// The length limit handed to utf8Prefix for the failure message that Connect builds before
// rethrowing.
constexpr std::size_t kConnectMessageLimit = 511;

using evlink::Format;
using evlink::Lang;

// Replaces each occurrence of one character. Here it turns ':' into '.' in folder and file names,
// so "srv:1" becomes "srv.1".
std::string replaceAll(std::string s, char from, char to)
{
    for (char& c : s)
        if (c == from)
            c = to;
    return s;
}

// The text of an event the server could not describe.
std::string fallbackText(long code, const ucVector<std::string>& params)
{
    const std::string first = params.empty() ? std::string{} : params.front();
    switch (code) {
    case -1001:
        return Lang("Нет такого пользователя на сервере.", "Not found user on the server.");
    case -1002:
        return Lang("Неверный пароль.", "Invalid password.");
    case -1003:
        return Lang("Соединение с сервером разорвано. Переподключитесь",
                    "The connection to the server is failed. Please reconnect");
    case -1004:
        return Lang("Не найден или не зарегистрирован модуль расширения ", "Not registered expansion module ") + first;
    case -1009:
        return Lang("Не удалось загрузить модуль расширения ", "No load expansion module ") + first;
    case -2001:
        return Lang("Неверное имя сервера.", "Unable to locate user name.");
    case -2005:
        return Lang("Сервер недоступен или не запущен.", "Server is not available or is not running.");
    case -2009:
        return Lang("Обрыв сессии подключения к ZVK.", "Session is disconnected");
    default: {
        // Any other code gets a generic text carrying its number; code 42 gives "The error
        // description (42) is not available...". The c_str temporaries live to the end of the full
        // expression, so Lang receives valid pointers.
        const std::string n = std::to_string(code);
        return Lang(("Описание ошибки(" + n +
                     ") не доступно. Не инициализирована система сообщений или не доступен сервер приложений Орвик.")
                        .c_str(),
                    ("The error description (" + n +
                     ") is not available. Not initialized message system or application server is not available.")
                        .c_str());
    }
    }
}

// Code, time, line and language are narrowed to 32 bits to fit the record's fields. OwnerID is
// left at its default; AddInBuffer sets it.
Message toMessage(long code, const ucVector<std::string>& params, const ucBLOBrpc& data, const std::string& user,
                  const std::string& host, long time, long line, const std::string& file, long language)
{
    Message m;
    m.Code = static_cast<std::int32_t>(code);
    m.Params = params;
    m.Data = data;
    m.User = user;
    m.Host = host;
    m.Time = static_cast<std::int32_t>(time);
    m.Line = static_cast<std::int32_t>(line);
    m.File = file;
    m.Language = static_cast<std::int32_t>(language);
    return m;
}

} // namespace

char JUPClient::ModDescription[] =
    "Orvik Event System Client Module. Build Sep 28 2017 12:53:01 Release Version 0.0.1.0";

// Delegates with show set to 1.
JUPClient::JUPClient() : JUPClient(1) {}

JUPClient::JUPClient(int show) : show_(show)
{
    // Each constructor points the buffer at BufferMesage.xml in the program's folder (temp false)
    // and clears the owner state, so a fresh client has no owner id.
    SetFileName("BufferMesage.xml", false);
    DelOwnerMessage();
}

JUPClient::JUPClient(const std::string& name, int show) : ucClientEvent(name), show_(show)
{
    SetFileName("BufferMesage.xml", false);
    DelOwnerMessage();
}

JUPClient::JUPClient(const JUPClient& other) = default;
JUPClient::JUPClient(JUPClient&& other) noexcept = default;
JUPClient& JUPClient::operator=(const JUPClient& other) = default;
JUPClient& JUPClient::operator=(JUPClient&& other) noexcept = default;

// Exceptions are swallowed so the destructor never throws. SaveBuffer's body is empty, because
// each Add already writes the file.
JUPClient::~JUPClient()
{
    try {
        SaveBuffer();
    } catch (...) {
    }
}

int JUPClient::GetClientVersion() { return kClientVersion; }

int JUPClient::GetServerVersion() { return Frame::get<std::int32_t>(*this, {6, "GetServerVersion"}); }

// The base connects first. Loading the module and checking the version follow, and any CUsrvLiteEx
// they raise disconnects the client and is rethrown as a status exception with the same code. On
// success the record ids are refreshed and the offline buffer is replayed.
short JUPClient::Connect()
{
    const short status = ucClientEvent::Connect();
    if (status != 0) {
        // The base disconnected before it failed: no module any more.
        module16_ = 0;
        return status;
    }
    try {
        module16_ = LoadAndAttach();
        const int server = GetServerVersion();
        // Any difference from kClientVersion fails the connect: for example, server 3 against
        // client 4 throws kVersionMismatch, which the catch below turns into a disconnect.
        if (server != kClientVersion) {
            const std::string text =
                Format(Lang("Ошибка инициализации системы сообщений: версия клиентской части (%d) не совпадает с "
                            "версией серверной (%d)",
                            "Error initializing the message system: the version of the client (%d) does not match "
                            "the version of the server (%d)"),
                       kClientVersion, server);
            throw CUsrvLiteEx(CUsrvLiteEx::kMessage, kVersionMismatch, __LINE__, kSourceFile,
                              std::vector<std::string>{text}, "JUPClient::Connect");
        }
    } catch (const CUsrvLiteEx& e) {
        std::string cause;
        // Message exceptions, such as the version mismatch thrown above, carry their text as the
        // first argument. Status exceptions have their text looked up by code, with 0 asking for
        // English and 1 otherwise.
        if (e.GetType() != CUsrvLiteEx::kStatus) {
            if (!e.GetArguments().empty())
                cause = e.GetArguments().front();
        } else {
            // The zero fill means a buffer the lookup leaves untouched reads as an empty cause.
            char buffer[512] = {};
            rm_errinfoEx(static_cast<std::int16_t>(e.GetCode()), buffer, sizeof buffer, IsEnglishInterface() ? 0 : 1);
            cause = buffer;
        }
        const std::string message =
            zvk::platform::utf8Prefix(Format(Lang("Ошибка при подключении модуля расширения %s_%d:\n%s",
                                                  "Failure to connect the extension module %s_%d:\n%s"),
                                             kModuleName, kClientVersion, cause.c_str()),
                                      kConnectMessageLimit);
        // The connection is dropped before rethrowing, so a failed Connect never leaves the client
        // connected without a module.
        ucClientEvent::Disconnect();
        module16_ = 0;
        throw CUsrvLiteEx(CUsrvLiteEx::kStatus, e.GetCode(), message.c_str(), __LINE__, kSourceFile,
                          "JUPClient::Connect");
    }
    UpdateRIDs();
    // The buffer is replayed only if the connection is still up after UpdateRIDs.
    if (IsConnected())
        SendBuffer();
    return 0;
}

void JUPClient::SetName(const char* name)
{
    // The temp folder depends on the client name, so the path is worked out again with the stored
    // file name and temp flag.
    ucClientEvent::SetName(name);
    SetFileName(fileName_, temp_);
}

// In the temp case the folder is the user's temp folder plus the client name, or else the program
// name without extension ("app.exe" gives "app"). Otherwise it is ProgramDirectory plus
// "\Message\". If that folder is not writable, a writable folder under the user's state folder
// replaces it; when neither is writable, the first folder is kept.
void JUPClient::SetFileName(const std::string& name, bool temp)
{
    fileName_ = name;
    temp_ = temp;
    std::string folder;
    if (temp) {
        const std::string tempPath = evlink::UserTempDirectory();
        if (!tempPath.empty()) {
            std::string sub = GetClientName();
            if (sub.empty()) {
                sub = zvk::platform::hostFacts().programFile;
                const auto dot = sub.rfind('.');
                if (dot != std::string::npos)
                    sub.resize(dot);
            }
            folder = tempPath + replaceAll(sub, ':', '.') + "\\";
        }
    }
    if (folder.empty())
        folder = evlink::ProgramDirectory() + "\\Message\\";
    // Beside the program is often not writable here: the user's own folder
    // then keeps the events.
    if (!evlink::EnsureWritableDirectory(folder)) {
        const std::string state = evlink::UserStateDirectory();
        if (!state.empty()) {
            const std::string own =
                state + replaceAll(GetClientName().empty() ? "EvLink9" : GetClientName(), ':', '.') + "/Message/";
            if (evlink::EnsureWritableDirectory(own))
                folder = own;
        }
    }
    // The extension check ignores case and looks at the last three characters, so "Log.XML" stays
    // as it is while "Log" becomes "Log.xml". A name shorter than three characters always gets
    // ".xml".
    std::string file = replaceAll(name, ':', '.');
    std::string tail = file.size() >= 3 ? file.substr(file.size() - 3) : file;
    for (char& c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail != "xml")
        file += ".xml";
    path_ = zvk::platform::nativePath(folder + file);
}

// Once the flag is set, the first event sent records the server's result ID as the owner, and
// every later send passes that owner along until DelOwnerMessage clears it.
void JUPClient::SetOwnerMessage() { ownerFlag_ = true; }

void JUPClient::DelOwnerMessage()
{
    ownerId_ = 0;
    ownerFlag_ = false;
}

// ---- events -----------------------------------------------------------------

RetMessage JUPClient::SendEvent(long code, long line, std::string file)
{
    // Each fixed-arity overload passes pointers to its parameters and nulls for the rest; the
    // pointer form below collects them.
    return SendEvent(code, ucVector<std::string>{}, ucBLOBrpc{}, line, std::move(file));
}
RetMessage JUPClient::SendEvent(long code, const std::string& p1, long line, std::string file)
{
    return SendEvent(code, &p1, nullptr, nullptr, nullptr, nullptr, nullptr, line, std::move(file));
}
RetMessage JUPClient::SendEvent(long code, const std::string& p1, const std::string& p2, long line, std::string file)
{
    return SendEvent(code, &p1, &p2, nullptr, nullptr, nullptr, nullptr, line, std::move(file));
}
RetMessage JUPClient::SendEvent(long code, const std::string& p1, const std::string& p2, const std::string& p3,
                                long line, std::string file)
{
    return SendEvent(code, &p1, &p2, &p3, nullptr, nullptr, nullptr, line, std::move(file));
}
RetMessage JUPClient::SendEvent(long code, const std::string& p1, const std::string& p2, const std::string& p3,
                                const std::string& p4, long line, std::string file)
{
    return SendEvent(code, &p1, &p2, &p3, &p4, nullptr, nullptr, line, std::move(file));
}
RetMessage JUPClient::SendEvent(long code, const std::string& p1, const std::string& p2, const std::string& p3,
                                const std::string& p4, const std::string& p5, long line, std::string file)
{
    return SendEvent(code, &p1, &p2, &p3, &p4, &p5, nullptr, line, std::move(file));
}
RetMessage JUPClient::SendEvent(long code, const std::string& p1, const ucBLOBrpc& data, long line, std::string file)
{
    return SendEvent(code, &p1, nullptr, nullptr, nullptr, nullptr, &data, line, std::move(file));
}
RetMessage JUPClient::SendEvent(long code, const std::string& p1, const std::string& p2, const ucBLOBrpc& data,
                                long line, std::string file)
{
    return SendEvent(code, &p1, &p2, nullptr, nullptr, nullptr, &data, line, std::move(file));
}
RetMessage JUPClient::SendEvent(long code, const std::string& p1, const std::string& p2, const std::string& p3,
                                const ucBLOBrpc& data, long line, std::string file)
{
    return SendEvent(code, &p1, &p2, &p3, nullptr, nullptr, &data, line, std::move(file));
}
RetMessage JUPClient::SendEvent(long code, const std::string& p1, const std::string& p2, const std::string& p3,
                                const std::string& p4, const ucBLOBrpc& data, long line, std::string file)
{
    return SendEvent(code, &p1, &p2, &p3, &p4, nullptr, &data, line, std::move(file));
}
RetMessage JUPClient::SendEvent(long code, const std::string& p1, const std::string& p2, const std::string& p3,
                                const std::string& p4, const std::string& p5, const ucBLOBrpc& data, long line,
                                std::string file)
{
    return SendEvent(code, &p1, &p2, &p3, &p4, &p5, &data, line, std::move(file));
}
RetMessage JUPClient::SendEvent(long code, const ucVector<std::string>& params, long line, std::string file)
{
    return SendEvent(code, params, ucBLOBrpc{}, line, std::move(file));
}

RetMessage JUPClient::SendEvent(long code, const std::string* p1, const std::string* p2, const std::string* p3,
                                const std::string* p4, const std::string* p5, const ucBLOBrpc* data, long line,
                                std::string file)
{
    ucVector<std::string> params;
    // Non-null parameters are kept in order. A missing data block becomes an empty one.
    for (const std::string* p : {p1, p2, p3, p4, p5})
        if (p)
            params.push_back(*p);
    return SendEvent(code, params, data ? *data : ucBLOBrpc{}, line, std::move(file));
}

RetMessage JUPClient::SendEvent(long code, const ucVector<std::string>& params, const ucBLOBrpc& data, long line,
                                std::string file)
{
    // User and host stay empty if the host facts cannot be read, and the event is still sent.
    std::string user, host;
    try {
        const zvk::platform::HostFacts facts = zvk::platform::hostFacts();
        user = facts.userName;
        host = facts.computerName;
    } catch (...) {
    }
    return SendEvent(code, params, data, user, host, line, std::move(file));
}

RetMessage JUPClient::SendEvent(const CUsrvLiteEx& ex, long line, std::string file)
{
    // The event's parameters are the exception's arguments followed by four fixed ones: error
    // text, extra text (or empty), file, and line as text. The exception's file and line fill in a
    // file that is empty or a line that is 0.
    ucVector<std::string> params(ex.GetArguments().begin(), ex.GetArguments().end());
    params.push_back(ex.GetErrorText());
    params.push_back(ex.HasExtraText() ? ex.CopyExtraText() : std::string{});
    params.push_back(ex.GetFile());
    params.push_back(std::to_string(ex.GetLine()));
    if (file.empty())
        file = ex.GetFile();
    if (line == 0)
        line = ex.GetLine();
    return SendEvent(ex.GetCode(), params, ucBLOBrpc{}, line, std::move(file));
}

RetMessage JUPClient::SendEvent(long code, const ucVector<std::string>& params, const ucBLOBrpc& data,
                                const std::string& user, const std::string& host, long line, std::string file)
{
    // The current time is truncated to 32 bits. The language is 1033 when the interface reports
    // 1033 and 1049 otherwise.
    const long time = static_cast<std::int32_t>(std::time(nullptr));
    RetMessage result;
    const long language = GetInterfaceLanguage() == 1033 ? 1033 : 1049;
    // The exit code is answered locally: it is neither sent nor buffered, and it returns only the
    // exit confirmation text.
    if (code == kExitCode) {
        result.Flags = 2;
        result.Caption = Lang("Выход", "Exit");
        result.Text = Lang("Вы действительно хотите выйти из программы?", "Do you really want to exit?");
        result.Buttons = 1;
        return result;
    }
    if (IsConnected()) {
        try {
            // The owner is passed only while the owner flag is set. Only the first successful send
            // after SetOwnerMessage stores the result's ID.
            const std::uint64_t owner = ownerFlag_ ? ownerId_ : 0;
            result =
                RemoteSendEvent(GetClientName(), code, params, data, user, host, owner, time, line, file, language);
            if (ownerFlag_ && ownerId_ == 0)
                ownerId_ = result.ID;
        } catch (const CUsrvLiteEx& e) {
            LogWrite("x_EvSys JUPClient::SendEvent - Error %d while detach module is \"%s\"", e.GetCode(),
                     e.GetErrorText().c_str());
            // An event that failed to send is buffered with owner 0, so the owner link is not
            // stored.
            AddInBuffer(code, params, data, user, host, 0, time, line, file, language);
        }
    } else {
        // While disconnected, the owner id is reset, so the first send after reconnecting starts a
        // new owner.
        ownerId_ = 0;
        AddInBuffer(code, params, data, user, host, 0, time, line, file, language);
    }
    // An empty result, whether from buffering or from the server, gets 0x1002 ORed into its flags
    // and the local fallback text.
    if (result.IsEmpty()) {
        result.Flags = static_cast<std::int16_t>(result.Flags | 0x1002);
        result.Text = fallbackText(code, params);
    }
    return result;
}

RetMessage JUPClient::RemoteSendEvent(const std::string& name, const long& code, const ucVector<std::string>& params,
                                      const ucBLOBrpc& data, const std::string& user, const std::string& host,
                                      std::uint64_t owner, const long& time, const long& line, const std::string& file,
                                      long language)
{
    // Function 7. The longs travel as 32-bit values and the owner as a 64-bit one, in this order.
    return Frame::get<ucsRetMess>(*this, {7, "RemoteSendEvent"}, name, static_cast<std::int32_t>(code), params, data,
                                  user, host, owner, static_cast<std::int32_t>(time), static_cast<std::int32_t>(line),
                                  file, static_cast<std::int32_t>(language));
}

RetMessage JUPClient::GetRemoteMessage(std::uint64_t& id)
{
    return Frame::get<ucsRetMess>(*this, {8, "GetRemoteMessage"}, id);
}

RetMessage JUPClient::GetMessageA(std::uint64_t& id)
{
    // A CUsrvLiteEx yields an empty message. Other exceptions pass to the caller.
    try {
        return GetRemoteMessage(id);
    } catch (const CUsrvLiteEx&) {
        return RetMessage{};
    }
}

// ---- the offline buffer -----------------------------------------------------

namespace {

evlink::CEventBuffer bufferAt(const std::string& path)
{
    // A new buffer object is made for each call, logging through LogWrite. The "%s" format keeps
    // any '%' in the line from being read as a format directive.
    return evlink::CEventBuffer(path, [](const std::string& line) { LogWrite("%s", line.c_str()); });
}

} // namespace

void JUPClient::AddInBuffer(long code, const ucVector<std::string>& params, const ucBLOBrpc& data,
                            const std::string& user, const std::string& host, std::uint64_t owner, long time, long line,
                            const std::string& file, long language)
{
    // Add's false result is not checked here, since the buffer writes its own log line. Only an
    // exception reaches this log, always with code 0.
    try {
        Message m = toMessage(code, params, data, user, host, time, line, file, language);
        m.OwnerID = owner;
        bufferAt(path_).Add(m);
    } catch (...) {
        LogWrite("x_EvSys JUPClient::AddInBuffer - Error (%d) in proccess parsing XML", 0);
    }
}

void JUPClient::SendBuffer()
{
    // An event leaves the file only after the server has taken it: a client
    // that dies on the way loses none (the batch in flight may come twice).
    // The first that fails stays in the file with those behind it.
    auto send = [this](const Message& m) {
        try {
            const long code = m.Code, time = m.Time, line = m.Line;
            // Replayed events go out with owner 0 and with their stored user, host, time, line,
            // file and language, not the current ones.
            RemoteSendEvent(GetClientName(), code, m.Params, m.Data, m.User, m.Host, 0, time, line, m.File, m.Language);
            return true;
        } catch (const CUsrvLiteEx& e) {
            LogWrite("x_EvSys JUPClient::RemoteSendEvent - Error %d while SendBuffer is \"%s\"", e.GetCode(),
                     e.GetErrorText().c_str());
            return false;
        }
    };
    try {
        // The replay's count of delivered events is discarded. Exceptions other than CUsrvLiteEx,
        // including any from inside send, are swallowed here so that Connect still returns 0.
        bufferAt(path_).Replay(send);
    } catch (...) {
    }
}

void JUPClient::SaveBuffer() {}
