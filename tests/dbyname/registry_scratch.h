// A registry store of the test's own: $ZVK_REGISTRY names a file in a fresh
// scratch directory for the life of the object.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace zvk::test {

// Gives a test its own registry store: the constructor makes a unique directory and points
// ZVK_REGISTRY at a file under a "store" subdirectory that does not exist yet. write creates both,
// text reads the file back, and the destructor unsets the variable and removes the whole
// directory.
class ScratchRegistry {
public:
    ScratchRegistry()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zvk-registry-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, hence pattern.data().
        dir_ = ::mkdtemp(pattern.data());
        file_ = (std::filesystem::path(dir_) / "store" / "registry").string();
        ::setenv("ZVK_REGISTRY", file_.c_str(), 1);
    }
    ~ScratchRegistry()
    {
        ::unsetenv("ZVK_REGISTRY");
        std::error_code ec;
        // The error_code overload keeps remove_all from throwing out of the destructor.
        std::filesystem::remove_all(dir_, ec);
    }
    // A copy's destructor would unset the variable and remove the directory while this object
    // still uses them.
    ScratchRegistry(const ScratchRegistry&) = delete;
    ScratchRegistry& operator=(const ScratchRegistry&) = delete;

    const std::string& file() const { return file_; }
    std::string text() const
    {
        std::ifstream in(file_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void write(const std::string& text) const
    {
        std::filesystem::create_directories(std::filesystem::path(file_).parent_path());
        std::ofstream(file_, std::ios::binary) << text;
    }

private:
    std::string dir_;
    std::string file_;
};

} // namespace zvk::test
