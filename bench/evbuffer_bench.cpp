// Adding one event to the offline event buffer (file lock, read and parse
// of the whole file, append, write of a temporary file, fsync and rename)
// beside the least a durable append can cost: the same element written to
// the end of a file opened with O_APPEND, then fsync. Buffers of 1 000 and
// 10 000 events; the file is put back to its size between batches.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

// The element as the buffer writes it, for the baseline.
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

void BM_AddInBuffer(benchmark::State& state)
{
    const int events = static_cast<int>(state.range(0));
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zvk-evbuffer-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "BufferMesage.xml").string();
    const std::string appendPath = (dir / "append.log").string();
    evlink::CEventBuffer buffer(path, [](const std::string&) {});
    {
        std::vector<Message> all;
        for (int i = 0; i < events; ++i)
            all.push_back(Event(i));
        if (!buffer.Add(all))
            state.SkipWithError("buffer not written");
    }
    const std::string initial = ReadAll(path);
    WriteAll(appendPath, initial);
    const Message one = Event(1);
    zvk::bench::alternate(
        state, 4, "add_in_buffer", [&] { return buffer.Add(one); }, "append_fsync",
        [&] {
            const int fd = ::open(appendPath.c_str(), O_WRONLY | O_APPEND);
            if (fd < 0)
                return false;
            const bool ok = ::write(fd, kElement, sizeof kElement - 1) == static_cast<ssize_t>(sizeof kElement - 1) &&
                            ::fsync(fd) == 0;
            ::close(fd);
            return ok;
        },
        [&] {
            WriteAll(path, initial);
            WriteAll(appendPath, initial);
        });
    state.counters["file_kib"] = static_cast<double>(initial.size()) / 1024.0;
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_AddInBuffer)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
