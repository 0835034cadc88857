// A registry store of the test's own: $ZVK_REGISTRY names a file in a fresh
// scratch directory for the life of the object.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch_dir.h"

namespace zvk::test {

class ScratchRegistry {
public:
    ScratchRegistry() : file_(dir_.file("store/registry")) { ::setenv("ZVK_REGISTRY", file_.c_str(), 1); }
    ~ScratchRegistry() { ::unsetenv("ZVK_REGISTRY"); }
    ScratchRegistry(const ScratchRegistry&) = delete;
    ScratchRegistry& operator=(const ScratchRegistry&) = delete;

    const std::string& file() const { return file_; }
    std::string text() const { return zvk::test::ScratchDir::readFile(file_); }
    void write(const std::string& text) const
    {
        std::filesystem::create_directories(std::filesystem::path(file_).parent_path());
        std::ofstream(file_, std::ios::binary) << text;
    }

private:
    zvk::test::ScratchDir dir_; // removed after $ZVK_REGISTRY is unset
    std::string file_;
};

} // namespace zvk::test
