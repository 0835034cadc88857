#include "devserver/classic_admin.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "zvk_status.h"

namespace zvk::dev {

namespace {

constexpr std::int16_t kLog = 48;
constexpr std::int16_t kVersion = 54;
constexpr std::int16_t kIniSet = 58;
constexpr std::int16_t kIniGet = 59;

std::string folded(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isText(const Values& in, std::size_t i) { return i < in.size() && in[i].type == PL_STRING; }
bool isNumber(const Values& in, std::size_t i) { return i < in.size() && in[i].integer().has_value(); }

} // namespace

std::optional<IniSetting> parseIniSetting(std::string_view text)
{
    const std::size_t first = text.find('|');
    if (first == std::string_view::npos)
        return std::nullopt;
    const std::size_t second = text.find('|', first + 1);
    if (second == std::string_view::npos || first == 0 || second == first + 1)
        return std::nullopt;
    return IniSetting{std::string(text.substr(0, first)), std::string(text.substr(first + 1, second - first - 1)),
                      std::string(text.substr(second + 1))};
}

struct ClassicAdmin::State {
    mutable std::mutex mutex; // guards everything below
    // Folded section -> folded key -> value.
    std::map<std::string, std::map<std::string, std::string>> ini;
    std::deque<LogLine> log;
    std::string version = "ZVK development server 1.0";

    // The value of a key, or nullptr; under the mutex.
    const std::string* findIni(const std::string& section, const std::string& key) const
    {
        const auto s = ini.find(folded(section));
        if (s == ini.end())
            return nullptr;
        const auto k = s->second.find(folded(key));
        return k == s->second.end() ? nullptr : &k->second;
    }
};

ClassicAdmin::ClassicAdmin(RpcServer& rpc) : state_(std::make_shared<State>())
{
    const std::shared_ptr<State> state = state_;

    rpc.on(0, kLog, [state](const Call& call, Reply& reply) {
        const Values& in = call.values;
        if (!isNumber(in, 0) || !isText(in, 1)) {
            reply.result = S_INVPARM;
            return;
        }
        std::lock_guard lock(state->mutex);
        state->log.push_back({call.session, static_cast<std::int16_t>(*in[0].integer()), in[1].text()});
        if (state->log.size() > kLogLimit)
            state->log.pop_front();
    });

    rpc.on(0, kVersion, [state](const Call&, Reply& reply) {
        std::lock_guard lock(state->mutex);
        reply.addString(state->version);
    });

    rpc.on(0, kIniSet, [state](const Call& call, Reply& reply) {
        const Values& in = call.values;
        if (!isText(in, 0) || !isText(in, 1) || !isText(in, 2)) {
            reply.result = S_INVPARM;
            return;
        }
        std::lock_guard lock(state->mutex);
        state->ini[folded(in[0].text())][folded(in[1].text())] = in[2].text();
    });

    rpc.on(0, kIniGet, [state](const Call& call, Reply& reply) {
        const Values& in = call.values;
        if (!isText(in, 0) || !isText(in, 1) || !isNumber(in, 2) || !isNumber(in, 3)) {
            reply.result = S_INVPARM;
            return;
        }
        std::lock_guard lock(state->mutex);
        if (const std::string* value = state->findIni(in[0].text(), in[1].text()))
            reply.addString(*value);
        else
            reply.result = kIniMissing;
    });
}

void ClassicAdmin::setIni(const std::string& section, const std::string& key, const std::string& value)
{
    std::lock_guard lock(state_->mutex);
    state_->ini[folded(section)][folded(key)] = value;
}

std::optional<std::string> ClassicAdmin::ini(const std::string& section, const std::string& key) const
{
    std::lock_guard lock(state_->mutex);
    if (const std::string* value = state_->findIni(section, key))
        return *value;
    return std::nullopt;
}

std::vector<LogLine> ClassicAdmin::log() const
{
    std::lock_guard lock(state_->mutex);
    return {state_->log.begin(), state_->log.end()};
}

void ClassicAdmin::clearLog()
{
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
}

void ClassicAdmin::setVersion(std::string text)
{
    std::lock_guard lock(state_->mutex);
    state_->version = std::move(text);
}

std::string ClassicAdmin::version() const
{
    std::lock_guard lock(state_->mutex);
    return state_->version;
}

} // namespace zvk::dev
