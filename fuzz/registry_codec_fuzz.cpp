// The registry's text codec alone, from the writing side: the fuzzer's bytes
// are a program of tree operations (create a key, set, delete a value,
// delete a tree) over names drawn from the bytes themselves, so names carry
// spaces, line breaks, "%", backslashes and letters of every case. Whatever
// tree the operations build encodes into text that decodes to the same tree
// and encodes to the same text again. The bytes are also tried as a store
// file, which must round-trip the same way when it decodes at all.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_codec.h"

namespace {

namespace reg = zvk::platform::registry;

class Program {
public:
    Program(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool done() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

    // A length byte, then that many bytes (short, so that paths share
    // segments often).
    std::string text()
    {
        std::string out;
        for (std::size_t n = byte() % 8; n > 0 && !done(); --n)
            out += static_cast<char>(byte());
        return out;
    }

    // One to three segments joined by backslashes.
    std::string path()
    {
        std::string out = text();
        for (std::size_t n = byte() % 3; n > 0; --n)
            out += '\\' + text();
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void roundTrip(const reg::Hive& hive)
{
    const std::string text = hive.encode();
    const std::optional<reg::Hive> back = reg::Hive::decode(text);
    if (!back || !(*back == hive) || back->encode() != text)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (const std::optional<reg::Hive> decoded =
            reg::Hive::decode(std::string_view(reinterpret_cast<const char*>(data), size)))
        roundTrip(*decoded);

    Program program(data, size);
    reg::Hive hive;
    while (!program.done()) {
        switch (program.byte() % 4) {
        case 0:
            hive.createKey(program.path());
            break;
        case 1: {
            const std::string path = program.path();
            const std::string name = program.text();
            const std::uint32_t type = program.byte() % 6;
            const std::string bytes = program.text();
            hive.setValue(path, name, type, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            break;
        }
        case 2: {
            const std::string path = program.path();
            hive.deleteValue(path, program.text());
            break;
        }
        default:
            hive.deleteTree(program.path());
            break;
        }
    }
    roundTrip(hive);
    return 0;
}
