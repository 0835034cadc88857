#include "launcher/update_engine.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <set>

#include "launcher/error_msg.h"
#include "launcher/file_rules.h"
#include "launcher/run_orvik.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/progress_bar.h"
#include "platform/dirtree.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "zkrm32.h"

namespace zvk::launcher {

namespace ui = zvk::platform;

namespace {

constexpr const char kChangedAgain[] =
    "К сожалению в момент обновления файлы на сервере вновь поменялись. Придется обновить еще раз";
constexpr const char kNotFetched[] =
    "Файлы на сервере менялись во время каждого обновления, они не получены:";

// The name and extension of a path (after its last separator or colon).
std::string baseName(const std::string& path)
{
    const auto cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string backupFolderName()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "%y%m%d_%H%M%S", &local);
    return std::string(kBackupPrefix) + text;
}

bool exists(const std::string& path) { return ui::fileFacts(path).has_value(); }

} // namespace

std::string startFailureText(const std::string& what, std::uint32_t code, bool dotForOthers)
{
    std::string text = "Не могу запустить приложение " + what;
    switch (code) {
    case ui::kErrorBadFormat: return text + ",\r\nвозможно неправильный формат файла.";
    case ui::kErrorFileNotFound: return text + ",\r\nфайл не наден.";
    case ui::kErrorPathNotFound: return text + ",\r\nпуть не наден.";
    default: return dotForOthers ? text + "." : text;
    }
}

std::string applicationCommand(const std::string& program, const std::vector<std::string>& arguments)
{
    std::string command = "\"" + program + "\"";
    for (const auto& argument : arguments)
        command += " \"" + argument + "\"";
    return command;
}

UpdateEngine::UpdateEngine(UpdateSettings settings, XtRunService& client, LauncherUi& ui)
    : s_(std::move(settings)), client_(client), ui_(ui)
{
}

std::optional<FileInfo> UpdateEngine::MakeLocalFileInfo(const std::string& path, const std::string& name,
                                                        const std::string& subFolder)
{
    const auto facts = ui::fileFacts(path);
    if (!facts)
        return std::nullopt;
    FileInfo info;
    info.subFolder = subFolder.substr(0, 259);
    info.name = name.substr(0, 512);
    info.relativePath = info.subFolder.empty() ? info.name
                        : info.subFolder.back() == '\\' || info.subFolder.back() == '/'
                            ? info.subFolder + info.name
                            : info.subFolder + "\\" + info.name;
    info.time = facts->modified;
    info.size = facts->size;
    return info;
}

bool UpdateEngine::DeleteFolderTree(const std::string& folder) { return ui::removeTree(folder); }

bool UpdateEngine::ListChangedFiles(WorkList& work)
{
    work.clear();
    const std::int32_t flag = s_.subFolders ? 0 : -1;
    std::vector<FileInfo> files;
    const std::int16_t status = client_.ListFiles(s_.device, flag, files);
    if (status != 0) {
        std::string text;
        char info[260] = {};
        if (status == kResourceBusy)
            text = "Запрашиваемый ресурс занят, просьба повторить попытку через минуту.";
        else if (rm_errinfo(status, info, sizeof info) == 0)
            text = std::string(info) + " (" + std::to_string(status) + ") (Device: " + s_.device + ")";
        else
            text = "Произошла ошибка в модуле x_tRun (" + std::to_string(status) + ")";
        CErrorMsg().Show(9, text, ui::MB_ICONHAND);
        return false;
    }
    std::set<std::string> seen;
    for (const FileInfo& file : files) {
        if (!s_.subFolders && !file.subFolder.empty())
            continue;
        // A name that could leave the target folder, or a second entry for
        // one path, refuses the whole listing: nothing of it is fetched.
        const std::string relative = localRelativePath(file);
        if (!safeFileEntry(file) || !seen.insert(relative).second) {
            CErrorMsg().Show(9,
                             "Недопустимое имя файла в списке сервера: \"" +
                                 file.relativePath.substr(0, 260) + "\" (Device: " + s_.device + ")",
                             ui::MB_ICONHAND);
            work.clear();
            return false;
        }
        const std::string local = s_.targetFolder + relative;
        const auto facts = ui::fileFacts(local);
        if (facts && facts->kind == ui::EntryKind::File) {
            const auto mine = MakeLocalFileInfo(local, file.name, file.subFolder);
            if (!mine)
                throw static_cast<short>(10001);
            if (CompareFileInfo(*mine, file) == 0)
                continue;
            if (ui_.shiftPressed())
                appMessageBox(mine->name + " - " + file.name + ", " + std::to_string(timeDifference(*mine, file)),
                              ui::MB_OK);
        }
        work.push_back(file);
    }
    return true;
}

bool UpdateEngine::hasApplication() const { return s_.app && !baseName(s_.app->path).empty(); }

void UpdateEngine::fileBusy(const std::string& text)
{
    if (hasApplication()) {
        if (appMessageBox(text + " Запустить без обновления?", ui::MB_YESNO | ui::MB_ICONHAND) == ui::IDYES)
            StartApplication();
    } else {
        appMessageBox(text, ui::MB_OK | ui::MB_ICONHAND);
    }
}

void UpdateEngine::fileException(int error)
{
    std::string text = "Не могу скопировать файл.";
    switch (ui::fileFailureOf(error)) {
    case ui::FileFailure::DiskFull: text += " Диск полон!"; break;
    case ui::FileFailure::AccessDenied: text += " Нарушение прав доступа!"; break;
    case ui::FileFailure::Generic: break;
    }
    CErrorMsg().Show(8, text, ui::MB_ICONHAND);
}

UpdateEngine::CopyResult UpdateEngine::copyOne(const FileInfo& info, ProgressBar& progress)
{
    const std::string local = s_.targetFolder + localRelativePath(info);
    const auto facts = ui::fileFacts(local);
    if (facts && facts->kind != ui::EntryKind::File && facts->kind != ui::EntryKind::Link) {
        fileBusy("Не могу обновить файл \"" + local + "\", возможно он занят другим приложением.");
        return CopyResult::Failed;
    }
    if (!createFolderPath(s_.targetFolder, info.subFolder))
        return CopyResult::Failed;
    ui::FileReplacement replacement(local);
    if (!replacement.open()) {
        if (ui::fileFailureOf(replacement.error()) == ui::FileFailure::DiskFull) {
            fileException(replacement.error());
        } else {
            fileBusy("Не могу открыть файл \"" + local +
                     "\" для обновления, возможно он уже используется каким то приложением.");
        }
        return CopyResult::Failed;
    }
    progress.top.setRange(0, 100);
    progress.top.setPos(0);
    progress.setStatus(info.relativePath);

    auto serverError = [](std::int16_t status) {
        CErrorMsg().Show(7, "Во время копирования произошла ошибка на сервере " + std::to_string(status),
                         ui::MB_ICONHAND);
        return CopyResult::Failed;
    };

    ReadStatus request;
    request.file = info;
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> reply;
    // The version of the file that this transfer fetches: the time and
    // size of the first reply. A later reply that names another version
    // means the file changed on the server meanwhile (also when it grew or
    // shrank): what came so far is dropped and the file counts as changed.
    std::optional<std::pair<std::int64_t, std::uint64_t>> version;
    for (;;) {
        const std::int16_t status = client_.ReadChunk(s_.device, request, reply);
        if (status != 0)
            return serverError(status);
        if (reply.size() < kReadRequestSize)
            return serverError(kBadReply);
        const ReadStatus header = decodeReadStatus(std::span<const std::uint8_t, kReadRequestSize>(reply.data(), kReadRequestSize));
        const std::pair<std::int64_t, std::uint64_t> facts{header.file.time, header.file.size};
        if (!version)
            version = facts;
        if (facts != *version || facts.second != info.size) {
            changed_.push_back(info.relativePath);
            return CopyResult::Changed;
        }
        // The reply must hold its header and the data it counts, stay within
        // the file's size, end exactly at it, and move on when not final.
        if (header.count > kChunkBytes || reply.size() - kReadRequestSize < header.count ||
            header.count > info.size - offset || (header.endFlag != 0 && offset + header.count != info.size) ||
            (header.endFlag == 0 && header.count == 0))
            return serverError(kBadReply);
        if (header.count != 0 && !replacement.write(reply.data() + kReadRequestSize, header.count)) {
            fileException(replacement.error());
            return CopyResult::Failed;
        }
        offset += header.count;
        progress.top.setPos(info.size == 0 ? 0
                                           : static_cast<int>(static_cast<double>(offset) /
                                                              static_cast<double>(info.size) * 100.0));
        if (header.endFlag != 0)
            break;
        request = header;
        request.count = 0;
    }
    // The file is stamped with the time of the version fetched.
    if (!replacement.commit(version->first)) {
        fileException(replacement.error());
        return CopyResult::Failed;
    }
    return CopyResult::Ok;
}

bool UpdateEngine::CopyFiles(const WorkList& work)
{
    changed_.clear();
    ProgressBar progress(ui_);
    progress.bottom.setRange(0, static_cast<int>(std::min<std::size_t>(work.size(), 0xFFFF)));
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (copyOne(work[i], progress) == CopyResult::Failed)
            return false;
        progress.bottom.setPos(static_cast<int>(i + 1));
    }
    return true;
}

bool UpdateEngine::UpdateSelf()
{
    if (const auto entries = ui::listDirectory(s_.ownFolder)) {
        for (const auto& entry : *entries)
            if (entry.kind == ui::EntryKind::Directory && entry.name.starts_with(kBackupPrefix))
                DeleteFolderTree(s_.ownFolder + entry.name);
    }
    WorkList work;
    if (!ListChangedFiles(work) || work.empty())
        return false;
    const std::string backup = s_.ownFolder + backupFolderName();
    if (!createFolderPath(s_.ownFolder, backupFolderName()))
        return false;

    // Files move to the backup by their relative path, sub-folders included;
    // a failed move puts back what was moved.
    std::vector<std::string> moved;
    // Puts back what the backup holds; one that cannot be put back is
    // reported and the rest go on (the backup folder then stays).
    auto restore = [&](const std::vector<std::string>& relatives) {
        bool all = true;
        for (const auto& relative : relatives) {
            const std::string own = s_.ownFolder + relative, saved = backup + "/" + relative;
            if (!exists(saved))
                continue;
            if (!ui::movePath(saved, own)) {
                appMessageBox("Не могу восстановить файл из резервной копии " + saved + " -> " + own + ".",
                              ui::MB_OK | ui::MB_ICONHAND);
                all = false;
            }
        }
        return all;
    };
    for (const FileInfo& file : work) {
        const std::string relative = localRelativePath(file);
        const std::string own = s_.ownFolder + relative;
        if (!exists(own))
            continue;
        const std::string saved = backup + "/" + relative;
        if (!createFolderPath(backup + "/", file.subFolder) || !ui::movePath(own, saved)) {
            appMessageBox("Не могу создать резервную копию " + own + " -> " + saved + ".", ui::MB_OK | ui::MB_ICONHAND);
            if (restore(moved))
                DeleteFolderTree(backup);
            return false;
        }
        moved.push_back(relative);
    }
    if (CopyFiles(work) && changedFiles().empty()) {
        // A replaced file keeps the mode of the one it replaced.
        for (const auto& relative : moved) {
            if (const auto saved = ui::fileFacts(backup + "/" + relative))
                ::chmod(ui::nativePath(s_.ownFolder + relative).c_str(), saved->mode);
        }
        return true;
    }
    // The copy failed: what it fetched goes, the backup comes back.
    std::vector<std::string> all;
    for (const FileInfo& file : work) {
        const std::string relative = localRelativePath(file);
        const std::string saved = backup + "/" + relative;
        ui::fileRemove(s_.ownFolder + relative);
        all.push_back(relative);
    }
    if (restore(all))
        DeleteFolderTree(backup);
    return false;
}

bool UpdateEngine::StartApplication()
{
    if (!s_.app)
        return false;
    const std::string program = s_.targetFolder + baseName(s_.app->path);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), s_.app->arguments.begin(), s_.app->arguments.end());
    const std::string command = applicationCommand(program, s_.app->arguments);
    if (s_.app->withLogin)
        argv.push_back("-L" + s_.login.server + ";" + s_.login.user + ";" + s_.login.password);
    const ui::StartResult started = ui::startProgram(argv);
    if (started.started)
        return true;
    CErrorMsg().Show(11, startFailureText(command, started.code), ui::MB_ICONEXCLAMATION);
    return false;
}

void UpdateEngine::RunInstallScript()
{
    const std::string script = s_.targetFolder + kInstallScript;
    const auto facts = ui::fileFacts(script);
    if (!facts || facts->kind != ui::EntryKind::File)
        return;
    const ui::ScriptResult result = ui::runShellScript(ui::nativePath(script), ui::nativePath(s_.targetFolder));
    if (!result.started)
        CErrorMsg().Show(11, startFailureText(script, result.code, false), ui::MB_ICONEXCLAMATION);
}

UpdateEngine::Outcome UpdateEngine::RunUpdate()
{
    if (!s_.noSelfUpdate) {
        const std::string device = s_.device, target = s_.targetFolder;
        s_.device = kSelfDevice;
        s_.targetFolder = s_.ownFolder;
        if (UpdateSelf()) {
            if (!s_.restarted)
                return Outcome::Restart;
            // A launcher that a self-update started does not start again.
            appMessageBox("Не удается запустить " + s_.ownProgram + ".\nПовторите попытку самостоятельно.",
                          ui::MB_OK | ui::MB_ICONHAND);
            return Outcome::Failed;
        }
        s_.device = device;
        s_.targetFolder = target;
    }
    WorkList work;
    if (!ListChangedFiles(work))
        return Outcome::Failed;
    for (int pass = 1; !work.empty(); ++pass) {
        if (!CopyFiles(work) || !ListChangedFiles(work))
            return Outcome::Failed;
        if (!work.empty()) {
            if (pass >= kMaxPasses) {
                // The server never settled: the files still differing keep
                // their old content, and the run ends as a failure.
                std::string names;
                for (const FileInfo& file : work)
                    names += "\n" + file.relativePath;
                CErrorMsg().Show(7, kNotFetched + names, ui::MB_ICONHAND);
                return Outcome::Failed;
            }
            appMessageBox(kChangedAgain, ui::MB_OK | ui::MB_SYSTEMMODAL);
        }
    }
    if (!s_.noInstallScript)
        RunInstallScript();
    if (hasApplication() && !StartApplication())
        return Outcome::Failed;
    return Outcome::Done;
}

} // namespace zvk::launcher
