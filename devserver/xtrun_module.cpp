#include "devserver/xtrun_module.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "devserver/em_outputs.h"
#include "launcher/file_rules.h"
#include "platform/dirtree.h"

namespace zvk::dev {

using launcher::FileInfo;
using launcher::ReadStatus;
using launcher::ShortcutInfo;

namespace {

std::uint16_t sessionOf(std::span<const std::uint8_t> v)
{
    return v.size() >= 2 ? static_cast<std::uint16_t>(v[0] | v[1] << 8) : 0;
}

std::string textOf(std::span<const std::uint8_t> v)
{
    const auto nul = std::find(v.begin(), v.end(), 0);
    return std::string(v.begin(), nul);
}

std::string joinRelative(const std::string& sub, const std::string& name)
{
    return sub.empty() ? name : sub + "\\" + name;
}

using Bytes = std::vector<std::uint8_t>;

struct MemFile {
    FileInfo info;
    // Shared with replies not yet sent, which send the bytes from here: a
    // change makes a new copy while one holds them.
    std::shared_ptr<Bytes> bytes;
    bool raw = false; // a listing entry only
    std::string path; // folder devices: the file on disk
    // The file's count in State::chunksServed once looked up (the map's
    // entries stay where they are).
    mutable std::uint32_t* chunksServed = nullptr;

    std::size_t size() const { return bytes ? bytes->size() : 0; }
    // The bytes to change, no longer shared with a reply.
    Bytes& own()
    {
        if (!bytes)
            bytes = std::make_shared<Bytes>();
        else if (bytes.use_count() > 1)
            bytes = std::make_shared<Bytes>(*bytes);
        return *bytes;
    }
};

// What a reply sent in pieces holds until it is sent: its head and the
// bytes its data lies in.
struct ReadHold {
    std::uint8_t head[1 + launcher::kReadRequestSize];
    std::shared_ptr<const Bytes> bytes;
    Bytes scratch; // a folder device's file, read for the reply
};

// Zeros that a read reply is filled with.
constexpr std::size_t kZeroBytes = launcher::kReadReplySize;
const std::uint8_t kZeros[kZeroBytes] = {};

void scanFolder(const std::string& root, const std::string& sub, std::vector<MemFile>& out)
{
    const std::string here = sub.empty() ? root : root + "/" + sub;
    auto entries = platform::listDirectory(here);
    if (!entries)
        return;
    std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& e : *entries) {
        const std::string relSub = sub.empty() ? e.name : sub + "/" + e.name;
        if (e.kind == platform::EntryKind::Directory) {
            scanFolder(root, relSub, out);
        } else if (e.kind == platform::EntryKind::File) {
            const auto facts = platform::fileFacts(here + "/" + e.name);
            if (!facts)
                continue;
            MemFile f;
            std::string subWin = sub;
            std::replace(subWin.begin(), subWin.end(), '/', '\\');
            f.info.subFolder = subWin;
            f.info.name = e.name;
            f.info.relativePath = joinRelative(subWin, e.name);
            f.info.time = facts->modified;
            f.info.size = facts->size;
            f.path = here + "/" + e.name;
            out.push_back(std::move(f));
        }
    }
}

} // namespace

struct XtRunModule::State {
    struct Device {
        std::optional<std::string> folder;
        std::vector<MemFile> files;
        // Where each file (not a raw entry) lies in `files`, by relative
        // path: there is at most one per path.
        std::unordered_map<std::string, std::size_t> index;
        std::size_t rawEntries = 0;

        MemFile* find(const std::string& relativePath)
        {
            const auto it = index.find(relativePath);
            return it == index.end() ? nullptr : &files[it->second];
        }
        void reindex()
        {
            index.clear();
            rawEntries = 0;
            for (std::size_t i = 0; i < files.size(); ++i) {
                if (files[i].raw)
                    ++rawEntries;
                else
                    index.emplace(files[i].info.relativePath, i);
            }
        }
    };
    mutable std::mutex mutex;
    std::map<std::string, Device> devices;
    std::vector<ShortcutInfo> programs;
    std::vector<XtRunFault> faults;
    std::vector<XtRunCall> calls;
    bool packed = false;
    std::unordered_map<std::string, std::uint32_t> chunksServed; // per "device|path", for ChangeAfter
    std::string chunkKey;                                        // the key being looked up, kept for its memory

    std::vector<MemFile> filesOf(const Device& d) const
    {
        if (!d.folder)
            return d.files;
        std::vector<MemFile> out;
        scanFolder(*d.folder, "", out);
        return out;
    }

    // The first live fault of `function` of one of the kinds; it is used up.
    std::optional<XtRunFault> fault(std::int16_t function, std::initializer_list<XtRunFaultKind> kinds)
    {
        for (auto& f : faults) {
            if (f.function != function || f.remaining == 0 ||
                std::find(kinds.begin(), kinds.end(), f.kind) == kinds.end())
                continue;
            if (f.remaining > 0)
                --f.remaining;
            return f;
        }
        return std::nullopt;
    }
};

namespace {

using State = XtRunModule::State;

// One call as its function's handler sees it, under the state's lock: the
// call as recorded and the reply.
struct Exchange {
    State& state;
    const XtRunCall& record;
    Reply& reply;

    void output(const std::vector<std::uint8_t>& data) const
    {
        addOutputValue(reply, outputValue(state.packed ? OutputForm::Packed : OutputForm::Raw, data));
    }
    // A raw output whose value (form byte first) is the pieces joined, sent
    // from where they lie; `keep` holds them until then. Packed outputs go
    // through output().
    void outputInPlace(std::vector<std::span<const std::uint8_t>> parts, std::shared_ptr<const void> keep) const
    {
        if (state.packed || parts.size() > Reply::kMaxOutputParts) {
            std::vector<std::uint8_t> joined;
            for (const auto& p : parts)
                joined.insert(joined.end(), p.begin(), p.end());
            output(std::vector<std::uint8_t>(joined.begin() + 1, joined.end()));
            return;
        }
        reply.outputParts = std::move(parts);
        reply.keep = std::move(keep);
    }
    // A failing function still sends its output (empty), as the call
    // classes read one value per output whatever the result.
    void fail(std::int16_t result) const
    {
        reply.result = result;
        if (record.function == 1 || record.function == 3)
            output(arrayBlock({}));
        else
            output(std::vector<std::uint8_t>(record.function == 2 ? launcher::kReadReplySize : 4));
    }
};

// The files a device serves to this call. Memory devices are served in
// place; a folder is read for each call (for a read, only the file asked
// for, into `scanned`).
const std::vector<MemFile>& servedFiles(const Exchange& x, const State::Device& device, std::vector<MemFile>& scanned)
{
    const XtRunCall& record = x.record;
    if (device.folder && record.function == 1) {
        scanned = x.state.filesOf(device);
        return scanned;
    }
    if (device.folder && record.request && launcher::safeRelativePath(record.request->file.relativePath)) {
        std::string relative = record.request->file.relativePath;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        const std::string path = *device.folder + "/" + relative;
        if (const auto facts = platform::fileFacts(path); facts && facts->kind == platform::EntryKind::File) {
            MemFile f;
            f.info = record.request->file;
            f.info.time = facts->modified;
            f.info.size = facts->size;
            f.path = path;
            scanned.push_back(std::move(f));
        }
        return scanned;
    }
    return device.files;
}

// 0: a 32-bit value.
void valueFunction(const Exchange& x) { x.output({0, 0, 0, 0}); }

// 1: the device's files.
void listFunction(const Exchange& x)
{
    const auto device = x.state.devices.find(x.record.device);
    if (device == x.state.devices.end()) {
        x.fail(kXtRunUnknownDevice);
        return;
    }
    std::vector<MemFile> scanned;
    const std::vector<MemFile>& files = servedFiles(x, device->second, scanned);
    auto listed = [&](const MemFile& f) { return x.record.flag != -1 || f.info.subFolder.empty(); };
    const auto lengthFault = x.state.fault(1, {XtRunFaultKind::ElementLength});
    if (lengthFault || x.state.packed) {
        std::vector<std::vector<std::uint8_t>> elements;
        for (const auto& f : files) {
            if (!listed(f))
                continue;
            std::vector<std::uint8_t> e(launcher::kFileInfoSize);
            launcher::encodeFileInfo(f.info, std::span<std::uint8_t, launcher::kFileInfoSize>(e));
            if (lengthFault)
                e.resize(static_cast<std::size_t>(static_cast<std::int64_t>(e.size()) + lengthFault->extra));
            elements.push_back(std::move(e));
        }
        x.output(arrayBlock(elements));
        return;
    }
    // The block written once, each record in its place (every byte of it
    // written, so it is not cleared first), and sent from there.
    const auto count = static_cast<std::uint32_t>(std::count_if(files.begin(), files.end(), listed));
    const std::size_t size =
        1 + kArrayBlockHeadSize + std::size_t{count} * (kArrayElementHeadSize + launcher::kFileInfoSize);
    const std::shared_ptr<std::uint8_t[]> block(new std::uint8_t[size]);
    block[0] = static_cast<std::uint8_t>(OutputForm::Raw);
    std::uint8_t* p = putArrayBlockHead(block.get() + 1, count);
    for (const auto& f : files) {
        if (!listed(f))
            continue;
        p = putArrayElementHead(p, launcher::kFileInfoSize);
        launcher::encodeFileInfo(f.info, std::span<std::uint8_t, launcher::kFileInfoSize>(p, launcher::kFileInfoSize));
        p += launcher::kFileInfoSize;
    }
    x.outputInPlace({std::span<const std::uint8_t>(block.get(), size)}, block);
}

// 2: one chunk of a file, then the faults of a device that changes while a
// file is being read.
void readFunction(const Exchange& x)
{
    State& state = x.state;
    const auto device = state.devices.find(x.record.device);
    if (device == state.devices.end()) {
        x.fail(kXtRunUnknownDevice);
        return;
    }
    std::vector<MemFile> scanned;
    const std::vector<MemFile>& files = servedFiles(x, device->second, scanned);
    if (!x.record.request) {
        x.fail(kXtRunUnknownFile);
        return;
    }
    const ReadStatus& req = *x.record.request;
    const MemFile* file = nullptr;
    if (&files == &device->second.files) {
        file = device->second.find(req.file.relativePath);
    } else {
        const auto it = std::find_if(files.begin(), files.end(), [&](const MemFile& f) {
            return !f.raw && f.info.relativePath == req.file.relativePath;
        });
        file = it == files.end() ? nullptr : &*it;
    }
    if (!file) {
        x.fail(kXtRunUnknownFile);
        return;
    }
    const std::uint64_t size = file->path.empty() ? file->size() : file->info.size;
    const std::uint64_t position = std::min<std::uint64_t>(req.position, size);
    std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(launcher::kChunkBytes, size - position));
    ReadStatus header;
    header.file = file->info;
    header.position = static_cast<std::uint32_t>(position + count);
    header.endFlag = position + count >= size ? 1 : 0;
    std::size_t dataBytes = count;
    std::int64_t cut = 0;
    if (const auto f = state.fault(2, {XtRunFaultKind::CountAbove, XtRunFaultKind::PastSize, XtRunFaultKind::EarlyEnd,
                                       XtRunFaultKind::EndlessEmpty, XtRunFaultKind::ShortReply})) {
        switch (f->kind) {
        case XtRunFaultKind::CountAbove:
            count = dataBytes = launcher::kChunkBytes + 1;
            break;
        case XtRunFaultKind::PastSize:
            count += static_cast<std::uint32_t>(f->extra);
            dataBytes = count;
            break;
        case XtRunFaultKind::EarlyEnd:
            header.endFlag = 1;
            break;
        case XtRunFaultKind::EndlessEmpty:
            count = 0;
            dataBytes = 0;
            header.endFlag = 0;
            header.position = static_cast<std::uint32_t>(position);
            break;
        case XtRunFaultKind::ShortReply:
            cut = f->extra;
            break;
        default:
            break;
        }
    }
    header.count = count;
    // The reply: the header, the file's bytes from the position (zeros
    // past what is there), then cut short or filled with zeros to the
    // whole record, as the server fills it. Sent from where the bytes lie.
    const std::size_t available = static_cast<std::size_t>(std::min<std::uint64_t>(dataBytes, size - position));
    const std::size_t whole = launcher::kReadRequestSize + dataBytes;
    const std::size_t length = cut > 0 ? whole - std::min<std::size_t>(whole, static_cast<std::size_t>(cut))
                                       : std::max(whole, launcher::kReadReplySize);
    auto hold = std::make_shared<ReadHold>();
    hold->head[0] = static_cast<std::uint8_t>(OutputForm::Raw);
    launcher::encodeReadStatus(
        header, std::span<std::uint8_t, launcher::kReadRequestSize>(hold->head + 1, launcher::kReadRequestSize));
    std::span<const std::uint8_t> data;
    if (!file->path.empty()) {
        hold->scratch.resize(available);
        const int fd = ::open(file->path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            // A file that shrank meanwhile leaves zeros.
            [[maybe_unused]] const ssize_t got =
                ::pread(fd, hold->scratch.data(), available, static_cast<off_t>(position));
            ::close(fd);
        }
        data = hold->scratch;
    } else if (available) {
        hold->bytes = file->bytes;
        data = std::span<const std::uint8_t>(file->bytes->data() + position, available);
    }
    // The pieces, up to the reply's length (the form byte first).
    std::vector<std::span<const std::uint8_t>> parts;
    parts.reserve(Reply::kMaxOutputParts);
    std::size_t left = 1 + length;
    auto add = [&](std::span<const std::uint8_t> piece) {
        const std::size_t n = std::min(left, piece.size());
        if (n)
            parts.push_back(piece.first(n));
        left -= n;
    };
    add(hold->head);
    add(data);
    while (left)
        add(std::span<const std::uint8_t>(kZeros, kZeroBytes));
    x.outputInPlace(std::move(parts), std::move(hold));

    // A device that changes while a file is being read.
    if (!file->chunksServed) {
        state.chunkKey.assign(device->first);
        state.chunkKey += '|';
        state.chunkKey += file->info.relativePath;
        auto served = state.chunksServed.find(state.chunkKey);
        if (served == state.chunksServed.end())
            served = state.chunksServed.emplace(state.chunkKey, 0).first;
        file->chunksServed = &served->second;
    }
    const std::uint32_t chunks = ++*file->chunksServed;
    for (auto& f : state.faults) {
        if ((f.kind != XtRunFaultKind::ChangeAfter && f.kind != XtRunFaultKind::ResizeAfter) || f.function != 2 ||
            f.remaining == 0 || chunks < f.k)
            continue;
        if (f.remaining > 0)
            --f.remaining;
        // Every entry of the file's path (raw entries too); the bytes a
        // reply still holds stay as they were.
        const std::string path = file->info.relativePath;
        auto change = [&](MemFile& mf) {
            if (f.kind == XtRunFaultKind::ResizeAfter) {
                Bytes& bytes = mf.own();
                const std::int64_t size = static_cast<std::int64_t>(bytes.size()) + f.extra;
                bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), 0x47);
                mf.info.size = bytes.size();
                return;
            }
            if (mf.bytes) {
                for (auto& b : mf.own())
                    b = static_cast<std::uint8_t>(b ^ 0x5A);
            }
            mf.info.time += 100;
        };
        if (device->second.rawEntries == 0) {
            if (MemFile* mf = device->second.find(path))
                change(*mf);
        } else {
            for (auto& mf : device->second.files)
                if (mf.info.relativePath == path)
                    change(mf);
        }
    }
}

// 3: the installable programs.
void programsFunction(const Exchange& x)
{
    const auto lengthFault = x.state.fault(3, {XtRunFaultKind::ElementLength});
    std::vector<std::vector<std::uint8_t>> elements;
    for (const auto& p : x.state.programs) {
        std::vector<std::uint8_t> e(launcher::kShortcutInfoSize);
        launcher::encodeShortcutInfo(p, std::span<std::uint8_t, launcher::kShortcutInfoSize>(e));
        if (lengthFault)
            e.resize(static_cast<std::size_t>(static_cast<std::int64_t>(e.size()) + lengthFault->extra));
        elements.push_back(std::move(e));
    }
    x.output(arrayBlock(elements));
}

// The module's functions by number.
using Handler = void (*)(const Exchange&);
constexpr Handler kFunctions[] = {valueFunction, listFunction, readFunction, programsFunction};

// The inputs every function records (session, device, and the flag of 1 or
// the request of 2), read from the call's list where they lie (the values
// Call::values would give).
XtRunCall recordOf(std::int16_t function, PL_DATADESC* list)
{
    XtRunCall record;
    record.function = function;
    if (!list)
        return record;
    constexpr std::size_t kRead = 3;
    std::uint8_t scratch[kRead][16];
    std::span<const std::uint8_t> in[kRead];
    std::size_t n = 0;
    PL_NODE* const cursor = list->cursor;
    list->cursor = list->first;
    for (; n < kRead && list->cursor; ++n)
        in[n] = nextValueBytes(list, scratch[n]);
    list->cursor = cursor;
    if (n > 0)
        record.session = sessionOf(in[0]);
    if (n > 1)
        record.device = textOf(in[1]);
    if (function == 1 && n > 2 && in[2].size() >= 4)
        std::memcpy(&record.flag, in[2].data(), 4);
    if (function == 2 && n > 2 && in[2].size() >= launcher::kReadRequestSize)
        record.request = launcher::decodeReadStatus(in[2].first<launcher::kReadRequestSize>());
    return record;
}

} // namespace

XtRunModule::XtRunModule(RpcServer& rpc, Options options) : state_(std::make_shared<State>())
{
    std::weak_ptr<State> weak = state_;
    for (const auto& name : options.names) {
        const std::int16_t number = rpc.addModule(name);
        for (std::int16_t fn = 0; fn < static_cast<std::int16_t>(std::size(kFunctions)); ++fn)
            rpc.on(number, fn, [weak, fn](const Call& call, Reply& reply) {
                const auto state = weak.lock();
                if (!state)
                    return;
                std::lock_guard lock(state->mutex);
                // Recorded first; the handler reads the record in place.
                state->calls.push_back(recordOf(fn, call.inputs));
                const Exchange x{*state, state->calls.back(), reply};
                if (const auto f = state->fault(fn, {XtRunFaultKind::Result})) {
                    x.fail(f->result);
                    return;
                }
                kFunctions[fn](x);
            });
    }
}

void XtRunModule::addFolderDevice(const std::string& device, const std::string& folder)
{
    std::lock_guard lock(state_->mutex);
    state_->devices[device].folder = folder;
}

void XtRunModule::setFile(const std::string& device, const std::string& relativePath, std::vector<std::uint8_t> bytes,
                          std::int64_t time)
{
    std::lock_guard lock(state_->mutex);
    auto& d = state_->devices[device];
    MemFile f;
    const auto cut = relativePath.find_last_of('\\');
    f.info.relativePath = relativePath;
    f.info.subFolder = cut == std::string::npos ? std::string{} : relativePath.substr(0, cut);
    f.info.name = cut == std::string::npos ? relativePath : relativePath.substr(cut + 1);
    f.info.time = time;
    f.info.size = bytes.size();
    f.bytes = std::make_shared<Bytes>(std::move(bytes));
    // The first entry of the path takes it: the file, which comes before
    // any raw entry of its path, else the first raw entry.
    std::size_t at = d.files.size();
    if (const auto it = d.index.find(relativePath); it != d.index.end()) {
        at = it->second;
    } else if (d.rawEntries) {
        at = static_cast<std::size_t>(
            std::find_if(d.files.begin(), d.files.end(),
                         [&](const MemFile& m) { return m.info.relativePath == relativePath; }) -
            d.files.begin());
    }
    if (at < d.files.size()) {
        if (d.files[at].raw)
            --d.rawEntries;
        d.files[at] = std::move(f);
    } else {
        d.files.push_back(std::move(f));
    }
    d.index[relativePath] = at;
}

void XtRunModule::removeFile(const std::string& device, const std::string& relativePath)
{
    std::lock_guard lock(state_->mutex);
    auto& d = state_->devices[device];
    std::erase_if(d.files, [&](const MemFile& m) { return m.info.relativePath == relativePath; });
    d.reindex();
}

void XtRunModule::addRawEntry(const std::string& device, const FileInfo& entry)
{
    std::lock_guard lock(state_->mutex);
    MemFile f;
    f.info = entry;
    f.raw = true;
    auto& d = state_->devices[device];
    d.files.push_back(std::move(f));
    ++d.rawEntries;
}

void XtRunModule::addProgram(const ShortcutInfo& program)
{
    std::lock_guard lock(state_->mutex);
    state_->programs.push_back(program);
}

void XtRunModule::setPacked(bool packed)
{
    std::lock_guard lock(state_->mutex);
    state_->packed = packed;
}

void XtRunModule::injectFault(XtRunFault fault)
{
    std::lock_guard lock(state_->mutex);
    state_->faults.push_back(fault);
}

void XtRunModule::clearFaults()
{
    std::lock_guard lock(state_->mutex);
    state_->faults.clear();
}

std::vector<XtRunCall> XtRunModule::calls() const
{
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

void XtRunModule::clearCalls()
{
    std::lock_guard lock(state_->mutex);
    state_->calls.clear();
}

std::optional<ShortcutInfo> parseProgram(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const auto bar = text.find('|', start);
        if (bar == std::string::npos)
            return std::nullopt;
        parts.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    ShortcutInfo p{parts[0], parts[1], parts[2], text.substr(start), true};
    if (p.name.empty() || p.device.empty() || p.program.empty())
        return std::nullopt;
    return p;
}

} // namespace zvk::dev
