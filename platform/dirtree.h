// Folders and file facts for mirroring a file set: listings that never
// follow symbolic links, removal of a whole tree without following them,
// modification times, and files replaced by streaming into a temporary
// file beside them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomicfile.h"
#include "platform/winerror.h" // FileFailure, fileFailureOf

namespace zvk::platform {

enum class EntryKind { File, Directory, Link, Other };

struct DirEntry {
    std::string name;
    EntryKind kind = EntryKind::Other;
};

// The entries of a folder ("." and ".." left out), kinds as lstat sees them;
// nothing when the folder cannot be read.
std::optional<std::vector<DirEntry>> listDirectory(std::string_view folder);

struct FileFacts {
    EntryKind kind = EntryKind::Other;
    std::int64_t modified = 0; // seconds since 1970 UTC
    std::uint64_t size = 0;
    unsigned mode = 0;
};
// lstat of a path: a symbolic link is reported as a link.
std::optional<FileFacts> fileFacts(std::string_view path);

// The same, for the entry `name` of an open folder (never following a link).
std::optional<std::vector<DirEntry>> listFolder(const Folder& folder);
std::optional<FileFacts> fileFactsAt(const Folder& folder, std::string_view name);
// Entries of open folders by name, none of them through a link: a hard link
// of `fromName` as `toName` (false when the file system has none), a
// rename, a removal of a file, and a removal of a folder with everything in
// it. False (errno set) on failure.
bool linkAt(const Folder& from, std::string_view fromName, const Folder& to, std::string_view toName);
bool renameAt(const Folder& from, std::string_view fromName, const Folder& to, std::string_view toName);
bool removeFileAt(const Folder& folder, std::string_view name);
bool removeTreeAt(const Folder& folder, std::string_view name);
// A copy of the regular file `fromName` (not a link) as `toName`, through
// the atomic writer, with the source's mode and modification time.
bool copyFileAt(const Folder& from, std::string_view fromName, const Folder& to, std::string_view toName);

// Removes a folder and everything in it. A symbolic link inside is removed
// as a link; its target is never touched. Returns false when an entry
// stayed.
bool removeTree(std::string_view folder);

// rename(2) of one path to another; false (errno set) on failure.
bool movePath(std::string_view from, std::string_view to);

// A file written in chunks in place of `target`, through the atomic writer
// (AtomicFile): the bytes go into a temporary file in the target's folder,
// and commit() flushes it, sets its time and mode and renames it over the
// target. Until then the target is untouched; a replacement that is dropped
// without commit() removes its temporary file, and one of a killed process
// is removed by the next write of the same target. A new file is readable
// by others as any new file is (0666 less the umask), with execute bits when
// its content begins with an ELF header or "#!"; a replaced file keeps its
// mode.
class FileReplacement {
public:
    explicit FileReplacement(std::string target);
    // The file `name` of an open folder: the temporary file is made in that
    // folder, relative to it, so no link on the way to it is followed.
    FileReplacement(const Folder& folder, std::string name);
    // The same for a writer of many files (a mirror): `batch` says what the
    // caller does once per folder (see AtomicFile::Batch); with
    // borrowFolder, `folder` stays open until commit() or the end.
    FileReplacement(const Folder& folder, std::string name, const AtomicFile::Batch& batch);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // False (errno kept in error()) when the temporary file cannot be made.
    bool open();
    bool write(const void* data, std::size_t size);
    // The mode of the file once committed, in place of the rule above.
    void setMode(unsigned mode) { mode_ = mode; }
    // What the caller already read of the target (its permission bits when
    // it is a regular file, nothing otherwise) and the process's umask, so
    // that commit() asks for neither again.
    void assumeTarget(std::optional<unsigned> regularFileMode, unsigned umask)
    {
        known_ = true;
        oldMode_ = regularFileMode;
        umask_ = umask;
    }
    // `modified` 0 leaves the time of the write.
    bool commit(std::int64_t modified);
    int error() const { return error_; }

private:
    std::string target_;
    Folder folder_;                    // open when the file was given by folder and name
    const Folder* borrowed_ = nullptr; // in place of folder_ (a batch)
    AtomicFile::Batch batch_;
    AtomicFile file_;
    bool known_ = false;
    std::optional<unsigned> oldMode_;
    unsigned umask_ = 0;
    int error_ = 0;
    unsigned char head_[4] = {};
    std::size_t headSize_ = 0;
    std::optional<unsigned> mode_;
};

} // namespace zvk::platform
