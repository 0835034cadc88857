// The file service "x_tRun" of the launcher, served by the development
// server: devices (file sets) kept in memory or read from a folder, the
// list of installable programs, and faults per function for tests.
//
// Functions (every input a char array; the first is the session number):
//  0 value    []; one output, a 32-bit value (0).
//  1 list     [session, device, flag (int)]; one output, an array block of
//             FILE_INFO; flag -1 lists the device's root only, else every
//             file.
//  2 read     [session, device, FILE_READ_STATUS_SHORT]; one output, a
//             FILE_READ_STATUS: the file named by the request's relative
//             path, from the request's position, at most 40 960 bytes; the
//             end flag is set with the last chunk.
//  3 programs [session]; one output, an array block of SHORTCUT_INFO.
// An unknown device or file answers kXtRunUnknownDevice / kXtRunUnknownFile.
// A failing function still sends its output, empty (the call classes read
// one value per output whatever the result). Outputs are raw, or packed
// (LZO) when asked.
//
// Files are found by path through an index. A raw read reply and a raw
// listing go out from where their bytes lie (Reply::outputParts): a file's
// bytes are shared with the replies still being sent, and a change of the
// file meanwhile makes it a new copy.
//
// Every call's decoded inputs are recorded (calls()).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devserver/contract.h"
#include "launcher/xtrun_records.h"

namespace zvk::dev {

inline constexpr std::int16_t kXtRunUnknownDevice = 10002;
inline constexpr std::int16_t kXtRunUnknownFile = 10003;

enum class XtRunFaultKind {
    Result,        // the function answers `result` (e.g. 10006) with an empty output
    CountAbove,    // fn 2: the count says 40 961 (the data carries that many)
    PastSize,      // fn 2: the count runs `extra` bytes past the file's size
    EarlyEnd,      // fn 2: the end flag comes with the first chunk of a longer file
    EndlessEmpty,  // fn 2: count 0 and no end flag, forever
    ShortReply,    // fn 2: the reply cut `extra` bytes short of header + count
    ChangeAfter,   // fn 2: from the `k`-th chunk of a file on, each chunk changes its content and time
    ResizeAfter,   // fn 2: from the `k`-th chunk of a file on, each chunk grows it by `extra` bytes (shrinks when
                   // negative); its time stays
    ElementLength, // fn 1 / 3: every element `extra` bytes longer than its record
};

struct XtRunFault {
    XtRunFaultKind kind = XtRunFaultKind::Result;
    std::int16_t function = 1;
    std::int16_t result = 10006;
    std::uint32_t k = 1;
    std::int32_t extra = 1;
    int remaining = -1; // calls it applies to; -1 until cleared
};

struct XtRunCall {
    std::int16_t function = 0;
    std::uint16_t session = 0;
    std::string device;
    std::int32_t flag = 0;
    std::optional<launcher::ReadStatus> request;
};

class XtRunModule {
public:
    struct Options {
        std::vector<std::string> names{"x_tRun_17112717", "x_tRun"};
    };

    XtRunModule(RpcServer& rpc, Options options);
    explicit XtRunModule(RpcServer& rpc) : XtRunModule(rpc, Options{}) {}

    // A device read from a folder at each call (links are not followed).
    void addFolderDevice(const std::string& device, const std::string& folder);
    // A file of an in-memory device; the path uses '\' between sub-folder and name.
    void setFile(const std::string& device, const std::string& relativePath, std::vector<std::uint8_t> bytes,
                 std::int64_t time);
    void removeFile(const std::string& device, const std::string& relativePath);
    // A listing entry as given (for hostile names); it has no content.
    void addRawEntry(const std::string& device, const launcher::FileInfo& entry);
    void addProgram(const launcher::ShortcutInfo& program);
    // Outputs of function 2 (and the lists) packed with LZO1X-1.
    void setPacked(bool packed);

    void injectFault(XtRunFault fault);
    void clearFaults();
    std::vector<XtRunCall> calls() const;
    void clearCalls();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// "NAME|DEVICE|FILE|NOTE" (the note may hold bars).
std::optional<launcher::ShortcutInfo> parseProgram(const std::string& text);

} // namespace zvk::dev
