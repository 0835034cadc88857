// Adding one event to the offline event buffer (CEventBuffer::Add: the
// lock file, a read of the whole file, parsing it, appending the element,
// writing it back through a temporary file with fsync and rename) beside an
// anchor that does the same job with the same system calls and no more
// than the least work between them, in alternating batches of the same run:
//   open and flock the lock file; open, fstat, read (to the end) and close
//   the buffer; put the element before the closing tag of the root; open
//   the folder and read its entries (the writer removes temporaries that
//   killed writers left before it writes); open a temporary file in it
//   (O_EXCL), stat the buffer, fchmod, write the whole document, fsync,
//   close, rename over the buffer; fsync and close the folder; close the
//   lock.
// That is the least a durable append to one XML document costs when
// another process may read or append at the same time: the lock keeps
// writers apart, the document must be read to be added to, the rename
// leaves readers a whole old or a whole new file and the folder fsync makes
// the rename last. (The anchor once skipped that folder fsync and the
// folder listing of the sweep, which the buffer does, as every atomic
// write does.) The anchor works on a buffer of its own with the same
// contents. Buffers of 1 000 and 10 000
// events; both files are put back to their size between batches. The ratio
// is what parsing and writing the document costs over the bytes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/anchor_replace.h"
#include "alternate.h"
#include "evlink9/records.h"
#include "zvkevents/client/eventbuffer.h"

namespace {

Message Event(int i)
{
    Message m;
    m.Code = 31000 + i % 700;
    m.User = "operator";
    m.Host = "workstation-17";
    m.Time = 1700000000 + i;
    m.Line = i % 3000;
    m.File = "C:\\src\\module\\document.cpp";
    m.Language = 1049;
    m.Params = {"Документ № " + std::to_string(i), "quoted \"text\" & <more>"};
    return m;
}

// The element as the buffer writes it, for the anchor.
const char kElement[] =
    "<Message User=\"operator\" Host=\"workstation-17\" Pattern=\"31001\" UserTime=\"1700000001\" NumLine=\"1\" "
    "NameFile=\"C:\\src\\module\\document.cpp\" CodePage=\"1049\">\r\n<Parametr Value=\"Документ № 1\"/>\r\n"
    "<Parametr Value=\"quoted &quot;text&quot; &amp; &lt;more&gt;\"/>\r\n</Message>\r\n";

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The anchor's add: the buffer's system calls around the least work (the
// element spliced in before the root's closing tag).
bool AnchorAdd(const std::string& path, const std::string& lockPath, const std::string& folder)
{
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0)
        return false;
    bool ok = ::flock(lock, LOCK_EX) == 0;
    std::string text;
    if (ok) {
        const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        ok = in >= 0 && ::fstat(in, &st) == 0;
        if (ok) {
            text.resize(static_cast<std::size_t>(st.st_size));
            ok = ::read(in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            char extra[4096];
            ok = ok && ::read(in, extra, sizeof extra) == 0;
        }
        if (in >= 0)
            ::close(in);
    }
    const std::size_t end = ok ? text.rfind("</") : std::string::npos;
    ok = ok && end != std::string::npos;
    if (ok) {
        std::string out;
        out.reserve(text.size() + sizeof kElement);
        out.append(text, 0, end).append(kElement, sizeof kElement - 1).append(text, end, std::string::npos);
        ok = zvk::bench::replaceAsTheWriterDoes(folder, path, out, true);
    }
    ::close(lock);
    return ok;
}

void BM_AddInBuffer(benchmark::State& state)
{
    const int events = static_cast<int>(state.range(0));
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zvk-evbuffer-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "BufferMesage.xml").string();
    const std::string anchorPath = (dir / "anchor.xml").string();
    const std::string anchorLock = anchorPath + ".lock";
    const std::string anchorFolder = dir.string();
    evlink::CEventBuffer buffer(path, [](const std::string&) {});
    {
        std::vector<Message> all;
        for (int i = 0; i < events; ++i)
            all.push_back(Event(i));
        if (!buffer.Add(all))
            state.SkipWithError("buffer not written");
    }
    const std::string initial = ReadAll(path);
    WriteAll(anchorPath, initial);
    const Message one = Event(1);
    zvk::bench::alternate(
        state, 4, "add_in_buffer", [&] { return buffer.Add(one); }, "same_syscalls",
        [&] { return AnchorAdd(anchorPath, anchorLock, anchorFolder); },
        [&] {
            WriteAll(path, initial);
            WriteAll(anchorPath, initial);
        });
    state.counters["file_kib"] = static_cast<double>(initial.size()) / 1024.0;
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_AddInBuffer)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
