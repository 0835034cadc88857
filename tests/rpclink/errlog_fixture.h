// A scratch directory for ERRLOG.LOG shared by a death test's parent and
// its child: the first call creates it and names it in the environment, so
// that the child (which runs the test again from the start) finds the same
// one. The scripted message boxes answer with their default button (Yes for
// the report) unless a test queues another answer.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/scratch_dir.h"

namespace zvk::test {

// Enters the scratch directory and selects the scripted boxes and the
// death-test style that re-runs the test in a fresh process. The directory
// goes when the test ends in the parent (a dying child runs no destructor).
class ErrlogDirectory {
public:
    ErrlogDirectory() : scratch_(scratchOptions()), dir_(scratch_.path()) {}
    ErrlogDirectory(const ErrlogDirectory&) = delete;
    ErrlogDirectory& operator=(const ErrlogDirectory&) = delete;
    operator const std::filesystem::path&() const { return dir_; }
    std::filesystem::path operator/(const char* name) const { return dir_ / name; }

private:
    static ScratchDir::Options scratchOptions()
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        setenv("ZVK_UI", "script", 1);
        return {.enter = true, .sharedThrough = "ZVK_TEST_ERRLOG_DIR", .prefix = "zvk-errlog-"};
    }

    ScratchDir scratch_;
    std::filesystem::path dir_;
};

inline std::string readErrlog(const std::filesystem::path& dir)
{
    std::ifstream in(dir / "ERRLOG.LOG", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The lines of ERRLOG.LOG that report an error (those after the banner).
inline std::vector<std::string> reportLines(const std::string& log)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find(" CLASS=[") != std::string::npos)
            lines.push_back(line);
    return lines;
}

} // namespace zvk::test
