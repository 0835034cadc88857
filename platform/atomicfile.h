// The one way a file is written: atomically, beside its target, never
// through a link, and cleaned up after writers that were killed.
//
// A write goes into a temporary file created in the target's folder,
// relative to that folder's descriptor, with O_CREAT | O_EXCL | O_NOFOLLOW,
// named ".<target name>.zvk-tmp.<writer pid>.<counter>". commit() writes the
// last bytes, fsyncs the file, sets its mode (and time, when asked), renames
// it over the target and fsyncs the folder: a reader, or a machine that loses
// power, sees the old file or the new one, never a part. A replacement that
// is dropped without commit() removes its temporary file.
//
// Modes: a new file gets `newMode` (0600 unless the caller says otherwise);
// a replaced file keeps the old file's permission bits. A symbolic link in
// the target's place is replaced as a link, never followed: the new file
// then gets `newMode`.
//
// Before a temporary file is created, temporary files of the same target
// whose writer process is gone are removed (regular files only, never
// through a link), so a killed writer leaves nothing behind for long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zvk::platform {

// A folder held open as a descriptor (O_DIRECTORY | O_CLOEXEC).
class Folder {
public:
    Folder() = default;
    explicit Folder(int fd) : fd_(fd) {}
    ~Folder();
    Folder(Folder&& other) noexcept : fd_(other.release()) {}
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Opens `path` as the OS resolves it (the caller's own folder).
    static Folder open(std::string_view path);
    // Opens `relative` ("a/b/c", "\" and "/" both separate) beneath `base`,
    // one level at a time with O_NOFOLLOW: a link where a folder belongs is
    // refused (errno ELOOP or ENOTDIR) and `refused`, when given, names the
    // path of that level. With `create`, missing levels are made with
    // `mode` (0700 unless the caller says otherwise).
    static Folder openBeneath(const Folder& base, std::string_view relative, bool create,
                              std::string* refused = nullptr, unsigned mode = 0700);

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int release();

private:
    int fd_ = -1;
};

// Opens the file `relative` beneath `base` for reading, no level of it
// followed through a link (as openBeneath). Only a regular file is opened:
// a folder gives -1 with errno EISDIR, anything else that is no regular
// file EINVAL. Returns the descriptor (O_CLOEXEC) or -1.
int openFileBeneath(const Folder& base, std::string_view relative);

// The folder part of a path ("." for a bare name) and its last component.
std::string parentFolderOf(std::string_view path);
std::string baseNameOf(std::string_view path);
// Makes the parent folder of `path` and every missing level above it with
// `mode`; true when it exists afterwards as a folder.
bool makeParentFolders(std::string_view path, unsigned mode = 0700);

class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Starts the replacement of `path`. False (errno kept in error()) when
    // the temporary file cannot be made.
    bool open(std::string_view path, unsigned newMode = 0600);
    // Starts the replacement of `name` (one path component) in `folder`.
    bool openAt(const Folder& folder, std::string_view name, unsigned newMode = 0600);

    bool write(const void* data, std::size_t size);
    bool write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
    // The temporary file's descriptor, for writers that stream into it.
    int fd() const { return fd_; }
    // The mode of the file once committed, in place of the rule above.
    void setMode(unsigned mode);
    // Flushes, sets the mode (and the modification time when `modified` is
    // not 0, seconds since 1970), renames over the target, syncs the folder.
    bool commit(std::int64_t modified = 0);
    // Drops the temporary file; the target stays as it was.
    void abandon();
    int error() const { return error_; }

private:
    int folderFd_ = -1;
    bool ownFolder_ = false;
    int fd_ = -1;
    int error_ = 0;
    std::string name_, temp_;
    unsigned newMode_ = 0600;
    int forcedMode_ = -1;
};

// The whole of `bytes` in place of the file at `path`, as above.
bool writeFileAtomically(std::string_view path, std::string_view bytes, unsigned newMode = 0600);

// Removes, from `folder`, temporary files of the pattern above whose writer
// process is gone: those of `targetName` only, or of every target when it is
// empty. Regular files only; links and folders are left. Returns how many.
int removeStaleTemporaries(const Folder& folder, std::string_view targetName = {});

// True when `name` is a temporary file name of the pattern above.
bool isTemporaryName(std::string_view name);

// An exclusive lock on a separate lock file (flock), from construction to
// destruction. The lock file is created 0600 when missing, opened without
// following a link, and never renamed, so every process locks one file
// whatever happens to the file it guards.
class FileLock {
public:
    explicit FileLock(std::string_view lockPath);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace zvk::platform
