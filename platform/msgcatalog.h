// Message modules. On the original platform a message module is a library
// with a message table; here it is a catalogue file of our own format that
// is loaded by the module's name:
//
//   # comment
//   <id> <text>
//
// One message per line. The id is a 32-bit number in decimal or with a 0x
// prefix in hexadecimal (the top two bits are the severity, as in a message
// table id); one or more blanks separate it from the text, which runs to the
// end of the line (UTF-8). In the text, %1 to %99 are insert positions, %n
// is a line break and %% a percent sign.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::platform {

class MessageCatalog {
public:
    // Loads the catalogue named `name`: a name with a directory part is a
    // path; a bare name is looked for beside the program, then in the
    // current directory. Nothing when no readable catalogue is found.
    static std::optional<MessageCatalog> load(std::string_view name);

    // Parses catalogue text; malformed lines are skipped.
    static MessageCatalog parse(std::string_view text);

    // The message `id` with its inserts filled from `inserts` (a null entry
    // inserts nothing; an insert without an argument stays as written).
    // Nothing when the catalogue has no such message.
    std::optional<std::string> format(std::uint32_t id, const std::vector<const char*>& inserts) const;

private:
    std::map<std::uint32_t, std::string> messages_;
};

// The file name of a loaded module given by its handle, cut to 260
// characters; nothing when the handle is not a loaded module.
std::optional<std::string> moduleFileName(void* handle);

} // namespace zvk::platform
