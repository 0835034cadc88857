/*
 * Each method appends one fixed-format record to `calls` and then answers from the front of its
 * own queue, using up that entry. An empty queue answers false or no value, as Cancel would.
 * `progressChanged` builds its record by hand from the status text and both bars' positions and
 * upper bounds.
 */
#include "launcher/ui/script_ui.h"

#include "launcher/ui/progress_bar.h"

#include <charconv>

namespace zvk::launcher {

namespace {

// Both an empty queue and a queued nullopt come out as nullopt, so callers see Cancel either way.
template <class T>
std::optional<T> take(std::deque<std::optional<T>>& queue)
{
    if (queue.empty())
        return std::nullopt;
    auto value = std::move(queue.front());
    queue.pop_front();
    return value;
}

} // namespace

bool ScriptUi::loginDialog(LoginValues& values)
{
    calls.push_back("login " + values.server + ";" + values.user + ";" + values.password);
    auto answer = take(logins);
    if (!answer)
        return false;
    // Only a queued answer overwrites `values`; on Cancel the caller keeps what it passed in.
    values = *answer;
    return true;
}

void ScriptUi::progressShown(ProgressBar&) { calls.push_back("progress shown"); }

void ScriptUi::progressChanged(ProgressBar& window)
{
    const auto& top = window.top.state();
    const auto& bottom = window.bottom.state();
    // Written into one string of the line's size: a copy runs this for
    // every chunk of every file.
    std::string line;
    line.reserve(9 + window.status().size() + 3 + 4 * 11);
    line += "progress ";
    line += window.status();
    auto number = [&](char before, int value) {
        // Sixteen bytes hold the separator plus the at most 11 characters of any int, so
        // `to_chars` cannot run out of room.
        char digits[16];
        digits[0] = before;
        const auto end = std::to_chars(digits + 1, digits + sizeof digits, value).ptr;
        line.append(digits, end);
    };
    number('|', top.pos);
    number('/', top.upper);
    number('|', bottom.pos);
    number('/', bottom.upper);
    calls.push_back(std::move(line));
}

void ScriptUi::progressClosed(ProgressBar&) { calls.push_back("progress closed"); }

std::optional<std::string> ScriptUi::browseFolder(const std::string& title, const std::string& start)
{
    calls.push_back("browse " + title + "|" + start);
    return take(folders);
}

bool ScriptUi::shiftPressed()
{
    calls.push_back("shift");
    if (shift.empty())
        return false;
    const bool held = shift.front();
    shift.pop_front();
    return held;
}

void ScriptUi::aboutBox() { calls.push_back("about"); }

bool ScriptUi::installerDialog(ProgramsList& dialog)
{
    calls.push_back("installer");
    if (installer.empty())
        return false;
    // The action leaves the queue before it runs, so each installer window uses up exactly one
    // action.
    auto action = std::move(installer.front());
    installer.pop_front();
    return action(dialog);
}

} // namespace zvk::launcher
