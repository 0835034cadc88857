// RunOrvik: the launcher program. The dialog and its logic live in
// zvk_launcher; this file wires the process to it: login, the x_tRun
// client, the update or the installer, and the restart after a self-update.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "launcher/error_msg.h"
#include "launcher/installer.h"
#include "launcher/login.h"
#include "launcher/options.h"
#include "launcher/rpc_client.h"
#include "launcher/run_orvik.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/update_engine.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/ui.h"

namespace {

using namespace zvk::launcher;

class Actions : public LauncherActions {
public:
    Actions(LauncherUi& ui, bool restarted) : ui_(ui), restarted_(restarted) {}
    void setDialog(RunOrvikDlg& dialog) { dialog_ = &dialog; }
    bool restartDue() const { return restart_; }

    void login(const LoginValues& values) override
    {
        values_ = values;
        login_ = std::make_unique<CLogin>(values.server, values.user, values.password);
    }
    void createClient() override { client_ = std::make_unique<CRpcClient>(*login_); }
    void runUpdate() override
    {
        UpdateEngine engine(settings(), *client_, ui_);
        switch (engine.RunUpdate()) {
        case UpdateEngine::Outcome::Done:
            break;
        case UpdateEngine::Outcome::Restart:
            restart_ = true;
            break;
        case UpdateEngine::Outcome::Failed:
            throw std::int32_t{-1};
        }
    }
    void runInstaller(const LoginValues& values) override
    {
        UpdateEngine engine(settings(), *client_, ui_);
        ProgramsList installer(values, *client_, engine, ui_);
        installer.run();
    }
    // The module is unbound while the session still stands, then the
    // session ends.
    void finish() override
    {
        client_.reset();
        login_.reset();
    }

private:
    UpdateSettings settings() const
    {
        const LauncherOptions& o = dialog_->options();
        UpdateSettings s;
        s.targetFolder = dialog_->targetFolder();
        s.device = dialog_->device();
        s.subFolders = o.subFolders;
        s.app = o.app;
        s.noSelfUpdate = o.noSelfUpdate;
        s.noInstallScript = o.noInstallScript;
        s.ownFolder = dialog_->ownFolder();
        s.ownProgram = dialog_->ownProgram();
        s.login = values_;
        s.restarted = restarted_;
        return s;
    }

    LauncherUi& ui_;
    bool restarted_;
    RunOrvikDlg* dialog_ = nullptr;
    LoginValues values_;
    std::unique_ptr<CLogin> login_;
    std::unique_ptr<CRpcClient> client_;
    bool restart_ = false;
};

// The handoff of a restart: the login argument and where it stood, so
// that the new launcher sees the same arguments while its command line
// (readable by every user in /proc) carries no password.
std::string loginHandoff(std::vector<std::string>& args)
{
    const auto at = loginArgumentIndex(args);
    if (!at || *at == 0)
        return {};
    std::string handoff = std::to_string(*at) + '\0' + args[*at];
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(*at));
    return handoff;
}

void putLoginBack(std::vector<std::string>& args, const std::string& handoff)
{
    const auto nul = handoff.find('\0');
    if (nul == std::string::npos)
        return;
    std::size_t at = 0;
    for (std::size_t i = 0; i < nul; ++i) {
        if (handoff[i] < '0' || handoff[i] > '9' || at > args.size())
            return;
        at = at * 10 + static_cast<std::size_t>(handoff[i] - '0');
    }
    if (at == 0 || at > args.size())
        return;
    args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), handoff.substr(nul + 1));
}

} // namespace

int main(int argc, char** argv)
{
    // A file-size limit makes a write fail ("Диск полон!") instead of
    // killing the launcher without a word.
    zvk::platform::ignoreFileSizeSignal();
    // The launcher speaks Russian: its boxes' buttons too.
    zvk::platform::setButtonLanguage(1049);
    // The program's own path, captured before anything can change the
    // current directory or replace the file (argv[0] may be a bare name).
    const std::string programPath = zvk::platform::programPath();
    std::vector<std::string> args(argv, argv + argc);
    if (wantsHelp(args)) {
        std::fputs(helpText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? kExitDone : kExitFailed;
    }
    // The marker of a restart is taken out of the environment at once: the
    // install script, the client program and any launcher they start must
    // not inherit it.
    const auto handoff = zvk::platform::takeRestartHandoff(kRestartMarker);
    const bool restarted = handoff.has_value();
    if (handoff)
        putLoginBack(args, *handoff);
    auto ui = makeLauncherUi();
    Actions actions(*ui, restarted);
    RunOrvikDlg dialog(args, programPath, *ui, actions);
    actions.setDialog(dialog);
    const int code = dialog.run();
    if (!actions.restartDue())
        return code;
    // The launcher's files were replaced: the new copy runs with the same
    // arguments and does not restart again.
    std::vector<std::string> restartArgs = args;
    const std::string login = loginHandoff(restartArgs);
    zvk::platform::restartProcess(programPath, restartArgs, kRestartMarker, login);
    appMessageBox("Не удается запустить " + programPath + ".\nПовторите попытку самостоятельно.",
                  zvk::platform::MB_OK | zvk::platform::MB_ICONHAND);
    return kExitFailed;
}
