/*
 * Parses the launcher's command line into LauncherOptions and supplies the usage and help texts.
 * Switches start with '-' or '/' and carry their value directly after the name. For each option
 * the first matching argument wins. The login argument is located by loginArgumentIndex, which
 * main also uses to move it out of a restart's command line.
 */
#include "launcher/options.h"

#include <algorithm>

namespace zvk::launcher {

// The first line is the complaint of the usage box, which helpText removes; every later line lists
// one option.
const char* const kUsageText = "Не правильный синтакис командной строки:\n"
                               " -L - Сервер;Пользователь;Пароль - автологин,\n"
                               " -D - Девайс,\n"
                               " -S - Обновление вместе с подкаталогами,\n"
                               " -A - Приложение,\n"
                               " -A-L - Приложение с автологином,\n"
                               " -NU  - Не обновлять RunOrvik(Device:RUN_CLIENT),\n"
                               " -NR  - Не запускать файл 'RunInsObj.cmd',\n"
                               " -I - Установка приложений\n";

bool wantsHelp(const std::vector<std::string>& argv)
{
    // Only an argument equal to "--help" counts, and argv[0] is skipped when present.
    return std::find(argv.begin() + (argv.empty() ? 0 : 1), argv.end(), "--help") != argv.end();
}

std::string helpText()
{
    // The option lines of the usage box, without its complaint.
    std::string options = kUsageText;
    options.erase(0, options.find('\n') + 1);
    return "Использование: RunOrvik [-LСервер;Пользователь;Пароль] -DДевайс [-S] [-NU] [-NR]\n"
           "                        [-AПриложение | -A-LПриложение [аргументы...]]\n"
           "       RunOrvik -I [-LСервер;Пользователь;Пароль]\n"
           "       RunOrvik --help\n\n" +
           options +
           "\nОкружение:\n"
           " CONNPATH - папка с файлом connect.ini (псевдонимы серверов),\n"
           " ZVK_UI   - fltk | console | script: окна, консоль или сценарий для тестов.\n"
           "\nКоды завершения:\n"
           " 0 - обновление выполнено или отменено до ошибки,\n"
           " 1 - неправильная командная строка,\n"
           " 2 - обновление прервано ошибкой (также отмена после ошибки).\n";
}

namespace {

// The rest of an argument that is '-' or '/' followed by `name`.
std::optional<std::string> switchValue(const std::string& arg, const char* name)
{
    // Matching is case-sensitive and the value may be empty: "/DAPP" with "D" gives "APP", and
    // "-D" gives "".
    if (arg.empty() || (arg[0] != '-' && arg[0] != '/'))
        return std::nullopt;
    const std::string_view rest = std::string_view(arg).substr(1);
    if (!rest.starts_with(name))
        return std::nullopt;
    return std::string(rest.substr(std::char_traits<char>::length(name)));
}

std::optional<LoginValues> loginOf(const std::string& arg)
{
    std::string_view text = arg;
    if (!text.empty() && (text[0] == '-' || text[0] == '/'))
        text.remove_prefix(1);
    // The prefix is optional, and exactly two ';' are needed. "-Lsrv;bob;pw" gives server "srv",
    // user "bob" and password "pw"; "-L;;" gives three empty values.
    if (text.empty() || text[0] != 'L' || std::count(text.begin(), text.end(), ';') != 2)
        return std::nullopt;
    text.remove_prefix(1);
    const auto first = text.find(';');
    const auto second = text.find(';', first + 1);
    return LoginValues{std::string(text.substr(0, first)), std::string(text.substr(first + 1, second - first - 1)),
                       std::string(text.substr(second + 1))};
}

} // namespace

std::optional<std::size_t> loginArgumentIndex(const std::vector<std::string>& argv)
{
    // The search starts at index 0, so argv[0] is tested as well.
    for (std::size_t i = 0; i < argv.size(); ++i)
        if (loginOf(argv[i]))
            return i;
    return std::nullopt;
}

LauncherOptions parseOptions(const std::vector<std::string>& argv)
{
    LauncherOptions o;
    if (const auto at = loginArgumentIndex(argv))
        o.login = loginOf(argv[*at]);
    for (const auto& arg : argv)
        if (arg.starts_with("-I")) {
            o.installer = true;
            break;
        }
    for (std::size_t i = 1; i < argv.size(); ++i)
        if ((o.device = switchValue(argv[i], "D")))
            break;
    for (std::size_t i = 1; i < argv.size(); ++i)
        if (switchValue(argv[i], "S")) {
            o.subFolders = true;
            break;
        }
    for (std::size_t i = 1; i < argv.size(); ++i) {
        // "A-L" is tried before "A"; otherwise "-A-Lprog" would match "A" with the value "-Lprog".
        auto path = switchValue(argv[i], "A-L");
        const bool withLogin = path.has_value();
        if (!path)
            path = switchValue(argv[i], "A");
        if (path) {
            // Every argument after the application switch becomes its argument list. The other
            // loops still scan those arguments too, so a "-S" after "-Aprog" both goes to prog and
            // sets subFolders.
            o.app = AppOption{*path, withLogin, {argv.begin() + i + 1, argv.end()}};
            break;
        }
    }
    for (std::size_t i = 1; i < argv.size(); ++i)
        if (switchValue(argv[i], "NU")) {
            o.noSelfUpdate = true;
            break;
        }
    for (std::size_t i = 1; i < argv.size(); ++i)
        if (switchValue(argv[i], "NR")) {
            o.noInstallScript = true;
            break;
        }
    return o;
}

} // namespace zvk::launcher
