/*
 * Answers enumeration requests by rereading the neighbourhood file on every call and turning it
 * into a flat list of names. readNames yields either the domain headers or the lines under one
 * domain, and enumNetServers slices that list into size-bounded batches from the caller's resume
 * index. Because the file is reread, a file changed between calls shifts what resume points at.
 */
#include "platform/netservers.h"

#include <cctype>
#include <fstream>
#include <strings.h>
#include <unistd.h>

#include "platform/system.h"

namespace zvk::platform {

namespace {

constexpr std::size_t kEntryBytes = 24;

std::string trim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// The names asked for, in file order; false when the file cannot be read.
bool readNames(const char* domain, std::vector<std::string>& names)
{
    const auto path = getEnv("ZVK_NETSERVERS");
    if (!path)
        return false;
    std::ifstream in(*path);
    if (!in)
        return false;
    std::string line, current;
    bool inDomain = false;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            current = trim(line.substr(1, line.size() - 2));
            // Domain names match without regard to case. Sections repeating the same name all add
            // their lines, and lines before the first header belong to no domain.
            inDomain = domain && ::strcasecmp(current.c_str(), domain) == 0;
            // When listing domains, an empty header "[]" is skipped and server lines are ignored.
            if (!domain && !current.empty())
                names.push_back(current);
            continue;
        }
        if (inDomain)
            names.push_back(line);
    }
    // Reaching the end of the file is success; only a stream error fails.
    return !in.bad();
}

} // namespace

bool netServersAvailable()
{
    const auto path = getEnv("ZVK_NETSERVERS");
    return path && !path->empty() && ::access(path->c_str(), R_OK) == 0;
}

NetEnum enumNetServers(const char* domain, std::size_t preferredBytes, std::size_t& resume,
                       std::vector<std::string>& batch)
{
    batch.clear();
    std::vector<std::string> names;
    if (!readNames(domain, names))
        return NetEnum::Failed;
    std::size_t used = 0;
    while (resume < names.size()) {
        // Each name costs 24 plus its length plus 1. With preferredBytes 60 and names alpha, beta,
        // gamma: alpha uses 30, beta brings it to 59, gamma would reach 89, so MoreData returns
        // with resume 2.
        const std::size_t cost = kEntryBytes + names[resume].size() + 1;
        // The first name always goes in, even when it alone exceeds preferredBytes, so a budget of
        // 0 still yields one name per call.
        if (!batch.empty() && used + cost > preferredBytes)
            return NetEnum::MoreData;
        batch.push_back(names[resume++]);
        used += cost;
    }
    return NetEnum::Done;
}

} // namespace zvk::platform
