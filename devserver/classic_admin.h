// The classic administration functions of module 0, served by the
// development server with the state that they need: the server INI file,
// the server log and the version text.
//
// Functions (inputs in the order the client sends them; the session number,
// the last input, is not repeated here):
//  48 log      [level (short), text]; the line is kept (log()).
//  54 version  []; one output, the version text.
//  58 INI set  [section, key, value]; the value is kept.
//  59 INI get  [section, key, size (short), mode (short)]; one output, the
//              value (the whole value: the client cuts it to its buffer);
//              a missing key answers result 2 and no output.
// Sections and keys are compared without regard to ASCII case. An input of
// the wrong type answers -1065 (S_INVPARM).
//
// Registering installs handlers on the RpcServer; the state is shared with
// them, so it stays valid while the server runs, whichever object goes first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/contract.h"

namespace zvk::dev {

inline constexpr std::int16_t kIniMissing = 2; // the result of a read of a missing key

struct LogLine {
    std::optional<std::uint16_t> session; // the connection's session
    std::int16_t level = 0;
    std::string text;
};

struct IniSetting {
    std::string section;
    std::string key;
    std::string value;
};

// "SECTION|KEY|VALUE" (the value may hold further bars); empty when the
// text has fewer than two bars or an empty section or key.
std::optional<IniSetting> parseIniSetting(std::string_view text);

class ClassicAdmin {
public:
    static constexpr std::size_t kLogLimit = 10000; // oldest lines go first beyond this

    explicit ClassicAdmin(RpcServer& rpc);

    void setIni(const std::string& section, const std::string& key, const std::string& value);
    std::optional<std::string> ini(const std::string& section, const std::string& key) const;

    std::vector<LogLine> log() const;
    void clearLog();

    void setVersion(std::string text);
    std::string version() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace zvk::dev
