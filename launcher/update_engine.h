// The update engine: makes the target folder an exact copy of a device of
// the file service, keeps the launcher itself current from the device
// "RUN_CLIENT", runs the folder's "RunInsObj.cmd" and starts the client
// program. Every operation shows its own messages.
//
// Files from the server stream into a temporary file beside their target,
// one chunk in memory at a time, and replace the old file by rename only
// when they are complete; a failed transfer leaves the old file as it was.
// Each folder of the target is opened, and cleared of temporary files that
// killed runs left, once per run, and synced once after the copy; each
// chunk is written from the reply where it lies.
// Names from the server are checked before use, and local paths come from
// the listing only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher/options.h"
#include "launcher/xtrun_service.h"
#include "platform/dirtree.h"

namespace zvk::launcher {

class LauncherUi;

inline constexpr const char kSelfDevice[] = "RUN_CLIENT";
inline constexpr const char kInstallScript[] = "RunInsObj.cmd";
inline constexpr const char kBackupPrefix[] = "TRun_Temp.";
// Beside the backup folder while a self-update is not complete.
inline constexpr const char kJournalSuffix[] = ".journal";
// Set in the environment of a launcher restarted after its self-update.
inline constexpr const char kRestartMarker[] = "ZVK_RUNORVIK_RESTARTED";
inline constexpr int kMaxPasses = 10;

// The fields of the main dialog that a run reads.
struct UpdateSettings {
    std::string targetFolder; // ends with a separator
    std::string device;
    bool subFolders = false; // -S
    std::optional<AppOption> app;
    bool noSelfUpdate = false;
    bool noInstallScript = false;
    std::string ownFolder; // ends with a separator
    std::string ownProgram;
    LoginValues login;
    bool restarted = false; // this launcher was started by a self-update
};

using WorkList = std::deque<FileInfo>;

class UpdateEngine {
public:
    enum class Outcome {
        Done,    // the run went through
        Failed,  // a message ended it
        Restart, // the launcher's files were replaced: start it again
    };

    UpdateEngine(UpdateSettings settings, XtRunService& client, LauncherUi& ui);

    Outcome RunUpdate();
    bool UpdateSelf();
    bool ListChangedFiles(WorkList& work);
    // False when a failure (its message shown) ended the copy. Files that
    // changed on the server during their transfer are not replaced; they
    // are named by changedFiles() and the copy goes on.
    bool CopyFiles(const WorkList& work);
    const std::vector<std::string>& changedFiles() const { return changed_; }
    bool StartApplication();
    // Runs the target folder's "RunInsObj.cmd" when there is one.
    void RunInstallScript();

    // Exposed for the installer, which copies the launcher with them.
    UpdateSettings& settings() { return s_; }

    // Builds the record of a local file (sub-folder from the server's);
    // nothing when its facts cannot be read.
    static std::optional<FileInfo> MakeLocalFileInfo(const std::string& path, const std::string& name,
                                                     const std::string& subFolder);
    static FileInfo MakeLocalFileInfo(const platform::FileFacts& facts, const std::string& name,
                                      const std::string& subFolder);
    // Deletes a folder with everything in it (links are not followed).
    static bool DeleteFolderTree(const std::string& folder);

private:
    enum class CopyResult { Ok, Changed, Failed };
    struct Known;
    CopyResult copyOne(const FileInfo& info, const Known* known, class ProgressBar& progress);
    // The box of a file that cannot be replaced or opened, with the
    // "run without update" choice when a program is configured.
    void fileBusy(const std::string& text);
    bool hasApplication() const;
    // The folder of `relative` (a path with '/') beneath `base` (the target
    // folder when empty), every level opened without following a link and,
    // with `create`, made when missing. A link or a file where a folder
    // belongs is refused with a message naming it (box id 10).
    platform::Folder openFolderOf(const std::string& relative, bool create, const std::string& base = {});
    // The same for the folder `relativeFolder` itself.
    platform::Folder openFolder(const std::string& relativeFolder, bool create, const std::string& base = {});
    void fileException(int error);
    // The folder `folder` (a relative path with '/', empty for the target
    // folder itself) of the target folder, opened once per run and cleared
    // of stale temporary files then; with `create`, a missing folder is made
    // (and the message of openFolderOf shown when that fails). Null when it
    // is not there (or could not be made). `written`, when given, gets the
    // folder's mark of a file renamed into it.
    const platform::Folder* runFolder(const std::string& folder, bool create, bool** written = nullptr);
    // Syncs the folders that got files since the last call; false (with the
    // message of a failed copy) when one cannot be synced.
    bool syncWrittenFolders();

    // The self-update's journal: the files it touches, by relative path,
    // and whether each existed before.
    struct JournalEntry {
        bool existed = false;
        std::string relative;
    };
    bool writeJournal(const platform::Folder& own, const std::string& backupName,
                      const std::vector<JournalEntry>& entries);
    // Puts the backup back and removes the new files; the journal goes when
    // everything is back. False (with a message) when a file stayed.
    bool restoreFromBackup(const platform::Folder& own, const std::string& backupName,
                           const std::vector<JournalEntry>& entries);
    void recoverUnfinishedUpdates(const platform::Folder& own);
    // Removes a backup folder unless it keeps a file the own folder lacks.
    void removeBackup(const platform::Folder& own, const std::string& backupName);
    void removeOldBackups(const platform::Folder& own);

    UpdateSettings s_;
    XtRunService& client_;
    LauncherUi& ui_;
    std::vector<std::string> changed_; // by the last CopyFiles

    // The folders of the target folder `foldersOf_` that this run opened
    // (an invalid Folder for one that was missing), by relative path.
    struct RunFolder {
        platform::Folder folder;
        bool written = false; // a file was renamed into it, the folder not yet synced
    };
    std::string foldersOf_;
    std::map<std::string, RunFolder, std::less<>> folders_;
    // What the last ListChangedFiles read of each entry of the work list it
    // made (its one stat of the target), used by the CopyFiles that follows
    // on that list.
    struct Known {
        bool exists = false;
        platform::EntryKind kind = platform::EntryKind::Other;
        unsigned mode = 0;
    };
    std::vector<Known> known_;
    const WorkList* knownFor_ = nullptr;
    std::optional<unsigned> umask_; // read once per run
};

// The message of a failed start of `what` with Win32 code `code`;
// `dotForOthers` false leaves the "." of other codes out (the script's form).
std::string startFailureText(const std::string& what, std::uint32_t code, bool dotForOthers = true);

// The folder part of a relative path with '/' (empty in the root) and its
// last component.
std::string folderPart(const std::string& relative);
std::string namePart(const std::string& relative);

// The command line of the -A program as its message shows it: the quoted
// program path and each further argument quoted.
std::string applicationCommand(const std::string& program, const std::vector<std::string>& arguments);

} // namespace zvk::launcher
