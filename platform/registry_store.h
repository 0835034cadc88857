// The store file of HKEY_CURRENT_USER (`$ZVK_REGISTRY`, else
// `$XDG_CONFIG_HOME/zvk/registry`, else `~/.config/zvk/registry`): reads
// and rewrites the tree of platform/registry_codec.h as one transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/registry_codec.h"

namespace zvk::platform::registry {

// The store file. Reads take a consistent snapshot (the file is only ever
// replaced whole); every change is a read-modify-write under an exclusive
// lock of a separate lock file (the store's name with ".lock"), written to
// a temporary file in the same directory, flushed, renamed over the store,
// and the directory flushed. The file is created 0600 and a missing
// directory 0700. A corrupt store answers 1015 to every call and is never
// rewritten.
class RegistryStore {
public:
    explicit RegistryStore(std::string file);
    // The store of HKEY_CURRENT_USER; empty when no place can be named.
    static std::string defaultPath();

    const std::string& file() const { return file_; }

    // A missing store reads as an empty tree.
    std::uint32_t read(Hive& out) const;
    // The same tree shared rather than copied: it stays as read while held
    // (a later change works on a tree of its own).
    std::uint32_t read(std::shared_ptr<const Hive>& out) const;
    // Runs `change` on the current tree; when it returns 0 and the tree
    // differs, the new tree replaces the store. The result is that of
    // `change` or of the store's I/O.
    std::uint32_t update(const std::function<std::uint32_t(Hive&)>& change);

private:
    std::uint32_t write(const Hive& hive) const;

    std::string file_;
};

} // namespace zvk::platform::registry
