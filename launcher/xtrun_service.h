// The functions of the file service "x_tRun" as the update engine and the
// installer use them. CRpcClient serves them from the server; tests may
// serve them otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "launcher/xtrun_records.h"

namespace zvk::launcher {

// The server resource is busy (functions 1 and 2).
inline constexpr std::int16_t kResourceBusy = 10006;
// A reply that does not have the form of the function's output.
inline constexpr std::int16_t kBadReply = -5003;

class XtRunService {
public:
    virtual ~XtRunService() = default;
    // Function 0: one 32-bit value of the module.
    virtual std::int16_t Function0(std::uint32_t& value) = 0;
    // Function 1: the files of `device`; flag -1 without sub-folders, 0 with.
    // Every element of the reply must be one FILE_INFO (else kBadReply).
    virtual std::int16_t ListFiles(const std::string& device, std::int32_t flag, std::vector<FileInfo>& files) = 0;
    // Function 2: one chunk. `request` is sent; `reply` receives the reply's
    // bytes as they came (at most one FILE_READ_STATUS).
    virtual std::int16_t ReadChunk(const std::string& device, const ReadStatus& request,
                                   std::vector<std::uint8_t>& reply) = 0;
    // The same, with the reply's bytes handed to `use` where they lie, during
    // the call (they are gone after it). `use` may see the output of a call
    // that then fails (the status comes after the outputs): the caller acts
    // on what it saw only when the call returns 0. It is not called for a
    // reply without bytes, and must not throw.
    virtual std::int16_t ReadChunkInPlace(const std::string& device, const ReadStatus& request,
                                          const std::function<void(std::span<const std::uint8_t>)>& use)
    {
        std::vector<std::uint8_t> reply;
        const std::int16_t status = ReadChunk(device, request, reply);
        if (status == 0 && !reply.empty())
            use(reply);
        return status;
    }
    // Function 3: the installable programs (every element one SHORTCUT_INFO).
    virtual std::int16_t ListPrograms(std::vector<ShortcutInfo>& programs) = 0;
};

} // namespace zvk::launcher
