// The console back-end of the launcher's windows: dialogs ask on stderr and
// read lines from the input (the password without echo on a terminal); the
// end of the input answers Cancel, so that nothing waits when no one types.
// The progress window writes one line per status (one per file) to stderr.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/installer.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/progress_bar.h"
#include "platform/ui.h"

namespace zvk::launcher {

namespace {

class ConsoleUi : public LauncherUi {
public:
    explicit ConsoleUi(std::FILE* in) : in_(in ? in : stdin) {}

    bool loginDialog(LoginValues& values) override
    {
        std::fprintf(stderr, "%s\n", kLoginCaption);
        LoginValues typed = values;
        if (!ask("Сервер:", typed.server, false) || !ask("ID :", typed.user, false) ||
            !ask("Пароль:", typed.password, true))
            return false;
        values = typed;
        return true;
    }

    void progressShown(ProgressBar&) override
    {
        std::fprintf(stderr, "%s\n", ProgressBar::kCaption);
        lastStatus_.clear();
    }

    void progressChanged(ProgressBar& window) override
    {
        if (window.status() == lastStatus_)
            return;
        lastStatus_ = window.status();
        std::fprintf(stderr, "%s\n", platform::printableText(lastStatus_).c_str());
    }

    void progressClosed(ProgressBar&) override {}

    std::optional<std::string> browseFolder(const std::string& title, const std::string& start) override
    {
        std::string folder = start;
        if (!ask(title.c_str(), folder, false) || folder.empty())
            return std::nullopt;
        return folder;
    }

    bool shiftPressed() override { return false; }

    void aboutBox() override { std::fprintf(stderr, "[%s] %s\n", kAboutCaption, kAboutText); }

    // The installer: the list as numbered lines, then the folder and the
    // programs to install ("*" for all, numbers separated by blanks).
    bool installerDialog(ProgramsList& dialog) override
    {
        std::fprintf(stderr, "%s\n", kInstallerCaption);
        for (int row = 0; row < dialog.list.itemCount(); ++row)
            std::fprintf(stderr, " %d. %s | %s | %s | %s\n", row + 1,
                         platform::printableText(dialog.list.itemText(row, 0)).c_str(),
                         platform::printableText(dialog.list.itemText(row, 1)).c_str(),
                         platform::printableText(dialog.list.itemText(row, 2)).c_str(),
                         platform::printableText(dialog.list.itemText(row, 3)).c_str());
        std::string chosen;
        if (!ask("Путь для установки программ:", dialog.folder, false) || !ask("Программы:", chosen, false))
            return false;
        if (chosen == "*") {
            dialog.checkAll(true);
        } else {
            std::size_t at = 0;
            while (at < chosen.size()) {
                char* end = nullptr;
                const long n = std::strtol(chosen.c_str() + at, &end, 10);
                if (end == chosen.c_str() + at) {
                    ++at;
                    continue;
                }
                if (n >= 1 && n <= dialog.list.itemCount())
                    dialog.list.setCheck(static_cast<int>(n - 1), true);
                at = static_cast<std::size_t>(end - chosen.c_str());
            }
        }
        return true;
    }

private:
    // Asks for one value; an empty line keeps the one shown. False at the
    // end of the input.
    bool ask(const char* prompt, std::string& value, bool secret)
    {
        if (secret)
            std::fprintf(stderr, "%s ", prompt);
        else
            std::fprintf(stderr, "%s [%s] ", prompt, platform::printableText(value).c_str());
        std::fflush(stderr);
        const int fd = fileno(in_);
        termios saved{};
        const bool hide = secret && isatty(fd) && tcgetattr(fd, &saved) == 0;
        if (hide) {
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            tcsetattr(fd, TCSAFLUSH, &quiet);
        }
        std::string line;
        int c = 0;
        while ((c = std::fgetc(in_)) != EOF && c != '\n')
            line += static_cast<char>(c);
        if (hide) {
            tcsetattr(fd, TCSAFLUSH, &saved);
            std::fputc('\n', stderr);
        }
        if (c == EOF && line.empty())
            return false;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            value = line;
        return true;
    }

    std::FILE* in_;
    std::string lastStatus_;
};

} // namespace

std::unique_ptr<LauncherUi> makeConsoleUi(std::FILE* in) { return std::make_unique<ConsoleUi>(in); }

} // namespace zvk::launcher
