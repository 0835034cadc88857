// A scratch directory per test: created with mkdtemp, optionally made the
// current directory, removed (and the old current directory restored) at
// the end of the test.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace zvktest {

// A directory that exists for one object's lifetime; it is not copyable, so only one object ever
// removes it.
class ScratchDir {
public:
    explicit ScratchDir(bool enter = false)
    {
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/zvk-test-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path_ = made ? made : "/tmp";
        // Saved before any change of directory, so the destructor can go back to it.
        previous_ = std::filesystem::current_path();
        if (enter)
            std::filesystem::current_path(path_);
    }
    ~ScratchDir()
    {
        std::error_code ec;
        // The error_code overloads keep the destructor from throwing. The working directory is
        // restored before the directory is removed, so the process is no longer inside it.
        std::filesystem::current_path(previous_, ec);
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Replaces any earlier content and returns the full path.
    std::string write(const std::string& name, const std::string& content) const
    {
        const std::string p = file(name);
        std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
        return p;
    }
    std::string read(const std::string& name) const { return readFile(file(name)); }
    // The names in the directory, sorted.
    std::set<std::string> names() const
    {
        std::set<std::string> out;
        // directory_iterator yields entries in no set order, so the set sorts them.
        for (const auto& e : std::filesystem::directory_iterator(path_))
            out.insert(e.path().filename().string());
        return out;
    }

    static std::string readFile(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        // Reads the whole file byte for byte; a file that cannot be opened yields an empty string.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string path_;
    std::filesystem::path previous_;
};

} // namespace zvktest
