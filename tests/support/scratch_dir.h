// The tests' one scratch folder: a fresh folder under the temporary folder
// ($TMPDIR, else /tmp), made by mkdtemp (mode 0700, under a name no other
// process can have taken) and checked before use (a real folder, ours, no
// access for others); removed with everything in it when the object goes.
// Optionally it is the current folder for the object's life; the current
// folder at its making comes back at the end either way, and optionally it is shared with the child
// process of a death test through an environment variable (the child runs
// the test again from the start and finds the parent's folder there).
// A folder that cannot be made throws: the test stops with the reason.
// Free of GoogleTest, so that the development server's test environment
// (also used by the benchmarks) builds on it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

namespace zvk::test {

class ScratchDir {
public:
    struct Options {
        bool enter = false;                  // the current folder while the object lives
        const char* sharedThrough = nullptr; // environment variable naming the folder for a child
        const char* prefix = "zvk-test-";    // the start of the folder's name
    };

    explicit ScratchDir(bool enter = false) : ScratchDir(Options{enter}) {}
    explicit ScratchDir(const Options& options) : sharedThrough_(options.sharedThrough ? options.sharedThrough : "")
    {
        const char* shared = sharedThrough_.empty() ? nullptr : std::getenv(sharedThrough_.c_str());
        path_ = shared ? std::string(shared) : make(options.prefix);
        if (!shared && !sharedThrough_.empty())
            ::setenv(sharedThrough_.c_str(), path_.c_str(), 1);
        std::error_code ec;
        previous_ = std::filesystem::current_path(ec);
        if (options.enter)
            std::filesystem::current_path(path_);
    }
    ~ScratchDir()
    {
        std::error_code ec;
        if (!previous_.empty())
            std::filesystem::current_path(previous_, ec);
        std::filesystem::remove_all(path_, ec);
        if (!sharedThrough_.empty())
            ::unsetenv(sharedThrough_.c_str());
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Writes a file of the folder (truncating it); returns its path.
    std::string write(const std::string& name, const std::string& content) const
    {
        const std::string p = file(name);
        std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
        return p;
    }
    std::string read(const std::string& name) const { return readFile(file(name)); }
    // The names in the folder, sorted.
    std::set<std::string> names() const
    {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            out.insert(e.path().filename().string());
        return out;
    }

    static std::string readFile(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    static std::string make(const char* prefix)
    {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec)
            throw std::runtime_error("no temporary folder: " + ec.message());
        std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a scratch folder under " + base.string() + ": " +
                                     std::strerror(errno));
        struct stat st {};
        if (::lstat(pattern.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & 0777) != 0700) {
            ::rmdir(pattern.c_str());
            throw std::runtime_error("the scratch folder " + pattern + " is not private");
        }
        return pattern;
    }

    std::string path_;
    std::string sharedThrough_;
    std::filesystem::path previous_;
};

} // namespace zvk::test
