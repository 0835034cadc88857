#include "launcher/update_engine.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <ctime>
#include <map>
#include <string_view>
#include <unordered_set>

#include "launcher/error_msg.h"
#include "launcher/file_rules.h"
#include "launcher/run_orvik.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/progress_bar.h"
#include "platform/byteorder.h"
#include "platform/dirtree.h"
#include "platform/filereplace.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "zkrm32.h"

namespace zvk::launcher {

namespace {

constexpr const char kChangedAgain[] =
    "К сожалению в момент обновления файлы на сервере вновь поменялись. Придется обновить еще раз";
constexpr const char kNotFetched[] = "Файлы на сервере менялись во время каждого обновления, они не получены:";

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

} // namespace

namespace {

// What the entry `name` of a folder is (Other when it is not there).
platform::EntryKind kindAt(const platform::Folder& folder, const std::string& name)
{
    if (!folder.valid())
        return platform::EntryKind::Other;
    const auto facts = platform::fileFactsAt(folder, name);
    return facts ? facts->kind : platform::EntryKind::Other;
}

} // namespace

std::string folderPart(const std::string& relative)
{
    const auto slash = relative.rfind('/');
    return slash == std::string::npos ? std::string{} : relative.substr(0, slash);
}

std::string namePart(const std::string& relative)
{
    const auto slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

platform::Folder UpdateEngine::openFolderOf(const std::string& relative, bool create, const std::string& base)
{
    return openFolder(folderPart(relative), create, base);
}

platform::Folder UpdateEngine::openFolder(const std::string& relativeFolder, bool create, const std::string& base)
{
    const std::string& top = base.empty() ? s_.targetFolder : base;
    const platform::Folder root = platform::Folder::open(top);
    std::string refused;
    platform::Folder folder =
        root.valid() ? platform::Folder::openBeneath(root, relativeFolder, create, &refused, 0777) : platform::Folder();
    if (folder.valid())
        return folder;
    const std::string where = top + refused;
    const auto facts = refused.empty() ? std::nullopt : platform::fileFacts(where);
    if (facts && facts->kind == platform::EntryKind::Link)
        CErrorMsg().Show(10,
                         "Не могу создать директорию\"" + where +
                             "\": на её месте символическая ссылка, по ссылкам файлы не обновляются.",
                         platform::MB_ICONHAND);
    else
        CErrorMsg().Show(10, "Не могу создать директорию\"" + where + "\"", platform::MB_ICONHAND);
    return platform::Folder();
}

std::string startFailureText(const std::string& what, std::uint32_t code, bool dotForOthers)
{
    std::string text = "Не могу запустить приложение " + what;
    switch (code) {
    case platform::kErrorBadFormat:
        return text + ",\r\nвозможно неправильный формат файла.";
    case platform::kErrorFileNotFound:
        return text + ",\r\nфайл не наден.";
    case platform::kErrorPathNotFound:
        return text + ",\r\nпуть не наден.";
    default:
        return dotForOthers ? text + "." : text;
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
{}

std::optional<FileInfo> UpdateEngine::MakeLocalFileInfo(const std::string& path, const std::string& name,
                                                        const std::string& subFolder)
{
    const auto facts = platform::fileFacts(path);
    if (!facts)
        return std::nullopt;
    return MakeLocalFileInfo(*facts, name, subFolder);
}

FileInfo UpdateEngine::MakeLocalFileInfo(const platform::FileFacts& facts, const std::string& name,
                                         const std::string& subFolder)
{
    FileInfo info;
    info.subFolder = subFolder.substr(0, 259);
    info.name = name.substr(0, 512);
    info.relativePath = info.subFolder.empty() ? info.name
                        : info.subFolder.back() == '\\' || info.subFolder.back() == '/'
                            ? info.subFolder + info.name
                            : info.subFolder + "\\" + info.name;
    info.time = facts.modified;
    info.size = facts.size;
    return info;
}

bool UpdateEngine::DeleteFolderTree(const std::string& folder) { return platform::removeTree(folder); }

bool UpdateEngine::ListChangedFiles(WorkList& work)
{
    work.clear();
    known_.clear();
    knownFor_ = nullptr;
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
        CErrorMsg().Show(9, text, platform::MB_ICONHAND);
        return false;
    }
    // The target folder's levels are opened beneath it, never through a
    // link; each folder of the listing is cleared of temporary files that
    // killed runs left behind, once per run.
    known_.clear();
    knownFor_ = &work;
    std::unordered_set<std::string> seen;
    seen.reserve(files.size());
    // The folder of the entry before (a listing names the files of one
    // folder one after the other): looked up again only when it changes.
    std::string lastFolderName;
    const platform::Folder* lastFolder = nullptr;
    bool haveFolder = false;
    for (FileInfo& file : files) {
        if (!s_.subFolders && !file.subFolder.empty())
            continue;
        // A name that could leave the target folder, or a second entry for
        // one path, refuses the whole listing: nothing of it is fetched.
        const std::string relative = localRelativePath(file);
        if (!safeFileEntry(file) || !seen.insert(relative).second) {
            CErrorMsg().Show(9,
                             "Недопустимое имя файла в списке сервера: \"" + file.relativePath.substr(0, 260) +
                                 "\" (Device: " + s_.device + ")",
                             platform::MB_ICONHAND);
            work.clear();
            known_.clear();
            knownFor_ = nullptr;
            return false;
        }
        const auto slash = relative.rfind('/');
        const std::string_view folderName(relative.data(), slash == std::string::npos ? 0 : slash);
        if (!haveFolder || folderName != lastFolderName) {
            lastFolderName.assign(folderName);
            lastFolder = runFolder(lastFolderName, false);
            haveFolder = true;
        }
        const platform::Folder* folder = lastFolder;
        const auto facts = folder ? platform::fileFactsAt(*folder, file.name) : std::nullopt;
        if (facts && facts->kind == platform::EntryKind::File) {
            // What the comparison reads of the local file: its name (the
            // listed one, which fits the field), size and time.
            FileInfo mine;
            mine.name = file.name.substr(0, 512);
            mine.time = facts->modified;
            mine.size = facts->size;
            if (CompareFileInfo(mine, file) == 0)
                continue;
            if (ui_.shiftPressed())
                appMessageBox(mine.name + " - " + file.name + ", " + std::to_string(timeDifference(mine, file)),
                              platform::MB_OK);
        }
        known_.push_back(
            {facts.has_value(), facts ? facts->kind : platform::EntryKind::Other, facts ? facts->mode : 0u});
        work.push_back(std::move(file));
    }
    return true;
}

const platform::Folder* UpdateEngine::runFolder(const std::string& folder, bool create, bool** written)
{
    if (foldersOf_ != s_.targetFolder) {
        folders_.clear();
        foldersOf_ = s_.targetFolder;
    }
    auto it = folders_.find(folder);
    if (it == folders_.end() || (!it->second.folder.valid() && create)) {
        platform::Folder opened;
        if (create) {
            opened = openFolder(folder, true);
        } else {
            const platform::Folder root = platform::Folder::open(s_.targetFolder);
            if (root.valid())
                opened = platform::Folder::openBeneath(root, folder, false);
        }
        if (opened.valid())
            platform::removeStaleTemporaries(opened);
        if (it == folders_.end())
            it = folders_.emplace(folder, RunFolder{}).first;
        it->second.folder = std::move(opened);
    }
    if (written)
        *written = &it->second.written;
    return it->second.folder.valid() ? &it->second.folder : nullptr;
}

bool UpdateEngine::syncWrittenFolders()
{
    for (auto& [name, entry] : folders_) {
        if (!entry.written)
            continue;
        entry.written = false;
        if (!platform::syncFolder(entry.folder)) {
            fileException(errno);
            return false;
        }
    }
    return true;
}

bool UpdateEngine::hasApplication() const { return s_.app && !baseName(s_.app->path).empty(); }

void UpdateEngine::fileBusy(const std::string& text)
{
    if (hasApplication()) {
        if (appMessageBox(text + " Запустить без обновления?", platform::MB_YESNO | platform::MB_ICONHAND) ==
            platform::IDYES)
            StartApplication();
    } else {
        appMessageBox(text, platform::MB_OK | platform::MB_ICONHAND);
    }
}

void UpdateEngine::fileException(int error)
{
    std::string text = "Не могу скопировать файл.";
    switch (platform::fileFailureOf(error)) {
    case platform::FileFailure::DiskFull:
        text += " Диск полон!";
        break;
    case platform::FileFailure::AccessDenied:
        text += " Нарушение прав доступа!";
        break;
    case platform::FileFailure::Generic:
        break;
    }
    CErrorMsg().Show(8, text, platform::MB_ICONHAND);
}

UpdateEngine::CopyResult UpdateEngine::copyOne(const FileInfo& info, const Known* known, ProgressBar& progress)
{
    const std::string relative = localRelativePath(info);
    // The local path, for messages only.
    auto local = [&] { return s_.targetFolder + relative; };
    bool* written = nullptr;
    const platform::Folder* folder = runFolder(folderPart(relative), true, &written);
    if (!folder)
        return CopyResult::Failed;
    // The listing's stat of the target, or one now.
    Known target;
    if (known) {
        target = *known;
    } else if (const auto facts = platform::fileFactsAt(*folder, info.name)) {
        target = {true, facts->kind, facts->mode};
    }
    if (target.exists && target.kind != platform::EntryKind::File && target.kind != platform::EntryKind::Link) {
        fileBusy("Не могу обновить файл \"" + local() + "\", возможно он занят другим приложением.");
        return CopyResult::Failed;
    }
    if (!umask_) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        umask_ = mask;
    }
    // The temporary file is made in the folder so opened; a link in the
    // file's place is replaced, not followed. The folder was cleaned of
    // stale temporary files when this run opened it, and is synced once
    // after the run's last file.
    platform::AtomicFile::Batch batch;
    batch.folderCleaned = true;
    batch.borrowFolder = true;
    batch.deferFolderSync = true;
    platform::FileReplacement replacement(*folder, info.name, batch);
    replacement.assumeTarget(
        target.exists && target.kind == platform::EntryKind::File ? std::optional<unsigned>(target.mode) : std::nullopt,
        *umask_);
    if (!replacement.open()) {
        if (platform::fileFailureOf(replacement.error()) == platform::FileFailure::DiskFull) {
            fileException(replacement.error());
        } else {
            fileBusy("Не могу открыть файл \"" + local() +
                     "\" для обновления, возможно он уже используется каким то приложением.");
        }
        return CopyResult::Failed;
    }
    progress.top.setRange(0, 100);
    progress.top.setPos(0);
    progress.setStatus(info.relativePath);

    auto serverError = [](std::int16_t status) {
        CErrorMsg().Show(7, "Во время копирования произошла ошибка на сервере " + std::to_string(status),
                         platform::MB_ICONHAND);
        return CopyResult::Failed;
    };

    // What a reply said, read where it lies; its data goes from there into
    // the temporary file. A call that then fails drops that file with the
    // rest.
    enum class Seen { Nothing, Short, Changed, Bad, WriteFailed, Written };
    struct Transfer {
        const FileInfo& info;
        platform::FileReplacement& replacement;
        std::uint64_t offset = 0;
        // The version of the file that this transfer fetches: the time and
        // size of the first reply. A later reply that names another version
        // means the file changed on the server meanwhile (also when it grew
        // or shrank): what came so far is dropped and the file counts as
        // changed.
        std::optional<std::pair<std::int64_t, std::uint64_t>> version;
        Seen seen = Seen::Nothing;
        std::uint32_t count = 0, endFlag = 0;
        // The request for the next chunk (the reply's header), decoded only
        // when one follows.
        ReadStatus next;

        Transfer(const FileInfo& i, platform::FileReplacement& r) : info(i), replacement(r) {}
        void take(std::span<const std::uint8_t> reply)
        {
            try {
                if (reply.size() < kReadRequestSize) {
                    seen = Seen::Short;
                    return;
                }
                using platform::LittleEndian;
                const std::uint8_t* h = reply.data();
                const std::pair<std::int64_t, std::uint64_t> facts{
                    LittleEndian::load<std::int64_t>(h + offsetof(FILE_INFO, time)),
                    LittleEndian::load<std::uint64_t>(h + offsetof(FILE_INFO, size))};
                count = LittleEndian::load<std::uint32_t>(h + offsetof(FILE_READ_STATUS_SHORT, count));
                endFlag = LittleEndian::load<std::uint32_t>(h + offsetof(FILE_READ_STATUS_SHORT, endFlag));
                if (!version)
                    version = facts;
                if (facts != *version || facts.second != info.size) {
                    seen = Seen::Changed;
                    return;
                }
                // The reply must hold its header and the data it counts,
                // stay within the file's size, end exactly at it, and move
                // on when not final.
                if (count > kChunkBytes || reply.size() - kReadRequestSize < count || count > info.size - offset ||
                    (endFlag != 0 && offset + count != info.size) || (endFlag == 0 && count == 0)) {
                    seen = Seen::Bad;
                    return;
                }
                if (endFlag == 0)
                    next = decodeReadStatus(reply.first<kReadRequestSize>());
                seen = count == 0 || replacement.write(h + kReadRequestSize, count) ? Seen::Written : Seen::WriteFailed;
            } catch (...) {
                seen = Seen::Bad; // no memory for the header's texts
            }
        }
    };
    Transfer t(info, replacement);
    ReadStatus request;
    request.file = info;
    // One reference captured: the function holds it without an allocation.
    const std::function<void(std::span<const std::uint8_t>)> use = [&t](std::span<const std::uint8_t> reply) {
        t.take(reply);
    };
    for (;;) {
        t.seen = Seen::Nothing;
        const std::int16_t status = client_.ReadChunkInPlace(s_.device, request, use);
        if (status != 0)
            return serverError(status);
        switch (t.seen) {
        case Seen::Nothing:
        case Seen::Short:
        case Seen::Bad:
            return serverError(kBadReply);
        case Seen::Changed:
            changed_.push_back(info.relativePath);
            return CopyResult::Changed;
        case Seen::WriteFailed:
            fileException(replacement.error());
            return CopyResult::Failed;
        case Seen::Written:
            break;
        }
        t.offset += t.count;
        progress.top.setPos(
            info.size == 0 ? 0
                           : static_cast<int>(static_cast<double>(t.offset) / static_cast<double>(info.size) * 100.0));
        if (t.endFlag != 0)
            break;
        request = std::move(t.next);
        request.count = 0;
    }
    // The file is stamped with the time of the version fetched.
    if (!replacement.commit(t.version->first)) {
        fileException(replacement.error());
        return CopyResult::Failed;
    }
    *written = true;
    return CopyResult::Ok;
}

bool UpdateEngine::CopyFiles(const WorkList& work)
{
    changed_.clear();
    ProgressBar progress(ui_);
    progress.bottom.setRange(0, static_cast<int>(std::min<std::size_t>(work.size(), 0xFFFF)));
    // What the listing that made this list read of each target.
    const bool known = knownFor_ == &work && known_.size() == work.size();
    bool ok = true;
    for (std::size_t i = 0; ok && i < work.size(); ++i) {
        if (copyOne(work[i], known ? &known_[i] : nullptr, progress) == CopyResult::Failed)
            ok = false;
        else
            progress.bottom.setPos(static_cast<int>(i + 1));
    }
    known_.clear();
    knownFor_ = nullptr;
    // The renames last once their folders are on the device; a failed copy
    // syncs what it renamed so far too.
    return syncWrittenFolders() && ok;
}

// The self-update keeps every original in place until its replacement is
// complete and renamed over it:
//  1. a journal "TRun_Temp.<time>.journal" beside the backup folder names
//     every file the update touches, as one that exists ("E") or a new one
//     ("N"), written atomically before anything else;
//  2. the backup folder "TRun_Temp.<time>" gets a hard link (or a copy) of
//     every existing file;
//  3. each file is fetched into a temporary file and renamed over its
//     original (CopyFiles);
//  4. the journal goes: the update is complete, the backup stays until the
//     next self-update.
// A failure puts the backup back and removes the new files; a launcher
// killed on the way leaves the journal, and the next self-update restores
// from it before anything else. A backup folder is removed only when the
// own folder holds every file it keeps.
bool UpdateEngine::UpdateSelf()
{
    const platform::Folder own = platform::Folder::open(s_.ownFolder);
    if (!own.valid())
        return false;
    recoverUnfinishedUpdates(own);
    removeOldBackups(own);
    WorkList work;
    if (!ListChangedFiles(work) || work.empty())
        return false;

    // A backup folder of its own (a second update within one second gets a
    // numbered name).
    std::string backupName = backupFolderName();
    for (int n = 1; platform::fileFactsAt(own, backupName) || platform::fileFactsAt(own, backupName + kJournalSuffix);
         ++n)
        backupName = backupFolderName() + "_" + std::to_string(n);
    std::vector<JournalEntry> entries;
    for (const FileInfo& file : work) {
        const std::string relative = localRelativePath(file);
        const platform::Folder folder = platform::Folder::openBeneath(own, folderPart(relative), false);
        const auto facts = folder.valid() ? platform::fileFactsAt(folder, file.name) : std::nullopt;
        entries.push_back({facts && facts->kind == platform::EntryKind::File, relative});
    }
    if (!writeJournal(own, backupName, entries)) {
        appMessageBox("Не могу создать резервную копию " + s_.ownFolder + backupName + ".",
                      platform::MB_OK | platform::MB_ICONHAND);
        return false;
    }
    const std::string backup = s_.ownFolder + backupName + "/";
    for (const JournalEntry& entry : entries) {
        if (!entry.existed)
            continue;
        const std::string own_ = s_.ownFolder + entry.relative, saved = backup + entry.relative;
        const platform::Folder from = openFolderOf(entry.relative, false, s_.ownFolder);
        const platform::Folder to =
            from.valid() ? openFolderOf(backupName + "/" + entry.relative, true, s_.ownFolder) : platform::Folder();
        const std::string name = namePart(entry.relative);
        if (!to.valid() || (!platform::linkAt(from, name, to, name) && !platform::copyFileAt(from, name, to, name))) {
            appMessageBox("Не могу создать резервную копию " + own_ + " -> " + saved + ".",
                          platform::MB_OK | platform::MB_ICONHAND);
            if (restoreFromBackup(own, backupName, entries))
                removeBackup(own, backupName);
            return false;
        }
    }
    if (CopyFiles(work) && changedFiles().empty() && platform::removeFileAt(own, backupName + kJournalSuffix))
        return true;
    // The copy failed: the originals come back, the new files go.
    if (restoreFromBackup(own, backupName, entries))
        removeBackup(own, backupName);
    return false;
}

bool UpdateEngine::writeJournal(const platform::Folder& own, const std::string& backupName,
                                const std::vector<JournalEntry>& entries)
{
    std::string text;
    for (const JournalEntry& entry : entries)
        text += (entry.existed ? "E " : "N ") + entry.relative + "\n";
    platform::AtomicFile journal;
    return journal.openAt(own, backupName + kJournalSuffix) && journal.write(text) && journal.commit();
}

bool UpdateEngine::restoreFromBackup(const platform::Folder& own, const std::string& backupName,
                                     const std::vector<JournalEntry>& entries)
{
    bool all = true;
    for (const JournalEntry& entry : entries) {
        const std::string name = namePart(entry.relative);
        const platform::Folder folder = platform::Folder::openBeneath(own, folderPart(entry.relative), false);
        if (!entry.existed) {
            // A file the update brought: it goes.
            if (folder.valid() && platform::fileFactsAt(folder, name) && !platform::removeFileAt(folder, name))
                all = false;
            continue;
        }
        const platform::Folder saved =
            platform::Folder::openBeneath(own, folderPart(backupName + "/" + entry.relative), false);
        const auto facts = saved.valid() ? platform::fileFactsAt(saved, name) : std::nullopt;
        if (!facts || facts->kind != platform::EntryKind::File)
            continue; // not backed up yet: the original was never touched
        if (!folder.valid() || !platform::renameAt(saved, name, folder, name)) {
            appMessageBox("Не могу восстановить файл из резервной копии " + s_.ownFolder + backupName + "/" +
                              entry.relative + " -> " + s_.ownFolder + entry.relative + ".",
                          platform::MB_OK | platform::MB_ICONHAND);
            all = false;
        }
    }
    // Restored: the update counts as not begun.
    if (all && !platform::removeFileAt(own, backupName + kJournalSuffix) && errno != ENOENT)
        all = false;
    return all;
}

void UpdateEngine::recoverUnfinishedUpdates(const platform::Folder& own)
{
    const auto entries = platform::listFolder(own);
    if (!entries)
        return;
    for (const auto& entry : *entries) {
        if (entry.kind != platform::EntryKind::File || !entry.name.starts_with(kBackupPrefix) ||
            !entry.name.ends_with(kJournalSuffix))
            continue;
        const std::string backupName = entry.name.substr(0, entry.name.size() - std::strlen(kJournalSuffix));
        std::string text;
        if (platform::readWholeFile(s_.ownFolder + entry.name, text, 1 << 20) != platform::ReadResult::Ok)
            continue;
        std::vector<JournalEntry> journal;
        bool valid = true;
        std::size_t at = 0;
        while (at < text.size()) {
            const auto end = text.find('\n', at);
            const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? text.size() : end + 1;
            if (line.size() < 3 || (line[0] != 'E' && line[0] != 'N') || line[1] != ' ' ||
                !safeRelativePath(line.substr(2))) {
                valid = false;
                break;
            }
            journal.push_back({line[0] == 'E', line.substr(2)});
        }
        // A journal that does not read as one is left alone, and so is its
        // backup.
        if (valid && restoreFromBackup(own, backupName, journal))
            removeBackup(own, backupName);
    }
}

void UpdateEngine::removeBackup(const platform::Folder& own, const std::string& backupName)
{
    // A backup that keeps a file the own folder lacks stays.
    std::function<bool(const platform::Folder&, const platform::Folder&)> covered = [&](const platform::Folder& saved,
                                                                                        const platform::Folder& mine) {
        const auto entries = platform::listFolder(saved);
        if (!entries)
            return false;
        for (const auto& entry : *entries) {
            const platform::EntryKind kind = kindAt(mine, entry.name);
            if (entry.kind == platform::EntryKind::Directory) {
                const platform::Folder savedSub = platform::Folder::openBeneath(saved, entry.name, false);
                const platform::Folder mineSub = kind == platform::EntryKind::Directory
                                                     ? platform::Folder::openBeneath(mine, entry.name, false)
                                                     : platform::Folder();
                if (!covered(savedSub, mineSub))
                    return false;
            } else if (entry.kind == platform::EntryKind::File && kind != platform::EntryKind::File) {
                return false;
            }
        }
        return true;
    };
    const platform::Folder saved = platform::Folder::openBeneath(own, backupName, false);
    if (saved.valid() && covered(saved, own))
        platform::removeTreeAt(own, backupName);
}

void UpdateEngine::removeOldBackups(const platform::Folder& own)
{
    const auto entries = platform::listFolder(own);
    if (!entries)
        return;
    for (const auto& entry : *entries) {
        if (entry.kind == platform::EntryKind::Directory && entry.name.starts_with(kBackupPrefix) &&
            !platform::fileFactsAt(own, entry.name + kJournalSuffix))
            removeBackup(own, entry.name);
    }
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
    const platform::StartResult started = platform::startProgram(argv);
    if (started.started)
        return true;
    CErrorMsg().Show(11, startFailureText(command, started.code), platform::MB_ICONEXCLAMATION);
    return false;
}

void UpdateEngine::RunInstallScript()
{
    const std::string script = s_.targetFolder + kInstallScript;
    const auto facts = platform::fileFacts(script);
    if (!facts || facts->kind != platform::EntryKind::File)
        return;
    const platform::ScriptResult result =
        platform::runShellScript(platform::nativePath(script), platform::nativePath(s_.targetFolder));
    if (!result.started)
        CErrorMsg().Show(11, startFailureText(script, result.code, false), platform::MB_ICONEXCLAMATION);
}

UpdateEngine::Outcome UpdateEngine::RunUpdate()
{
    // A self-update that was cut short is undone before anything else, also
    // when this run does not update the launcher.
    if (const platform::Folder own = platform::Folder::open(s_.ownFolder); own.valid())
        recoverUnfinishedUpdates(own);
    if (!s_.noSelfUpdate) {
        const std::string device = s_.device, target = s_.targetFolder;
        s_.device = kSelfDevice;
        s_.targetFolder = s_.ownFolder;
        if (UpdateSelf()) {
            if (!s_.restarted)
                return Outcome::Restart;
            // A launcher that a self-update started does not start again.
            appMessageBox("Не удается запустить " + s_.ownProgram + ".\nПовторите попытку самостоятельно.",
                          platform::MB_OK | platform::MB_ICONHAND);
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
                CErrorMsg().Show(7, kNotFetched + names, platform::MB_ICONHAND);
                return Outcome::Failed;
            }
            appMessageBox(kChangedAgain, platform::MB_OK | platform::MB_SYSTEMMODAL);
        }
    }
    if (!s_.noInstallScript)
        RunInstallScript();
    if (hasApplication() && !StartApplication())
        return Outcome::Failed;
    return Outcome::Done;
}

} // namespace zvk::launcher
