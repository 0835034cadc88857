// File upload and download of module 0, served from a directory of the
// development server's own.
//
//  37 upload    [name, second string, flags (short), chunk (chars), length
//               (unsigned long)]: flag 1 starts the file (a temporary one
//               beside it, made by the atomic writer), 8 continues it, 4
//               (with 1 or 8) completes it: the temporary file is renamed
//               to the name, replacing a link of that name, never writing
//               through it. A chunk whose
//               length differs from the chars, or a later chunk without a
//               first one, answers -1065.
//  36 download  [name, second string, flags (short), most bytes (unsigned
//               long)]: flag 2 starts at the file's beginning, 8 goes on
//               where the last chunk ended; the reply is [chunk (block), its
//               length (unsigned long)], at most the bytes asked for (and at
//               most 256 KiB). A missing file, a folder, and a name that is
//               a symbolic link answer -1018: nothing outside the folder
//               is sent.
// Names with "/" or "\", empty names, "." and ".." answer -1065; without a
// directory every call answers -1018. The second string is kept in the
// records only. State is per connection.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "devserver/contract.h"

namespace zvk::dev {

class FileTransfer {
public:
    FileTransfer(RpcServer& rpc, std::optional<std::filesystem::path> directory);

    const std::optional<std::filesystem::path>& directory() const;
    // True for a name the server accepts.
    static bool acceptableName(const std::string& name);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace zvk::dev
