// The XML document codec beside pugixml: parsing a 10 000-event offline
// buffer and a 10 000-entry translation cache (the same bytes for both), and
// writing the translation cache at 10 000 and 100 000 entries, whose ratio
// shows whether building a document grows linearly.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "alternate.h"
#include "evlink9/cxml.h"
#include "evlink9/translation.h"

namespace {

// The buffer file as Load hands it to the parser (CRs removed).
std::string BufferText(int events)
{
    CXml x;
    x.Parse("<?m_xmlParser version=\"1.0\" encoding=\"Windows-1251\"?>\r\n");
    x.AddElement("ZVKConfig");
    x.EnterElement();
    for (int i = 0; i < events; ++i) {
        x.AddElement("Message");
        x.SetAttribute("User", "operator");
        x.SetAttribute("Host", "workstation-17");
        x.SetAttribute("Pattern", std::to_string(31000 + i % 700).c_str());
        x.SetAttribute("UserTime", std::to_string(1700000000 + i).c_str());
        x.SetAttribute("NumLine", std::to_string(i % 3000).c_str());
        x.SetAttribute("NameFile", "C:\\src\\module\\document.cpp");
        x.SetAttribute("CodePage", "1049");
        x.EnterElement();
        x.AddElement("Parametr");
        x.SetAttribute("Value", ("Документ № " + std::to_string(i)).c_str());
        x.AddElement("Parametr");
        x.SetAttribute("Value", "quoted \"text\" & <more>");
        x.LeaveElement();
    }
    std::string text = x.GetDocument();
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

CTranslationCache Cache(int entries)
{
    CTranslationCache cache;
    cache.version = 3;
    cache.count = 2;
    cache.rids = {100, 200};
    for (int i = 0; i < entries; ++i) {
        const std::int32_t lang = i % 3 == 0 ? 1033 : i % 3 == 1 ? 1087 : 2057;
        cache.translations[{static_cast<std::uint64_t>(i % 40), lang, "Исходный текст " + std::to_string(i), 3}] =
            "Translated text " + std::to_string(i);
    }
    return cache;
}

std::string TransText(int entries)
{
    std::string text = Cache(entries).Document();
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

void ParseBeside(benchmark::State& state, const std::string& text)
{
    std::vector<char> copy;
    zvk::bench::alternate(
        state, 4, "cxml",
        [&] {
            CXml x;
            const bool ok = x.Parse(text);
            benchmark::DoNotOptimize(x.Used());
            return ok;
        },
        "pugixml",
        [&] {
            pugi::xml_document doc;
            // The same bytes, and pugixml's default parse (it works in place
            // on a copy of its own, as CXml keeps one).
            const bool ok = doc.load_buffer(text.data(), text.size());
            benchmark::DoNotOptimize(doc.first_child());
            return ok;
        });
    state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_ParseBuffer10000(benchmark::State& state)
{
    static const std::string text = BufferText(10000);
    ParseBeside(state, text);
}

void BM_ParseTLang10000(benchmark::State& state)
{
    static const std::string text = TransText(10000);
    ParseBeside(state, text);
}

// A folder in memory when there is one, so that the device's flush time
// does not drown the building.
std::string ScratchFile(const char* name)
{
    const std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    return base + "/zvk-cxml-bench-" + std::to_string(::getpid()) + "-" + name;
}

void BM_SaveTrans100000Beside10000(benchmark::State& state)
{
    static const CTranslationCache small = Cache(10000);
    static const CTranslationCache large = Cache(100000);
    const std::string smallPath = ScratchFile("10k.xml"), largePath = ScratchFile("100k.xml");
    zvk::bench::alternate(
        state, 1, "save100k", [&] { return large.Save(largePath) == 1; }, "save10k",
        [&] { return small.Save(smallPath) == 1; });
    std::filesystem::remove(smallPath);
    std::filesystem::remove(largePath);
}

} // namespace

BENCHMARK(BM_ParseBuffer10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseTLang10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveTrans100000Beside10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
