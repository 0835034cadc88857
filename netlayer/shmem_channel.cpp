// The objects of a shared-memory channel, for both of its ends.
#include <cstdio>
#include <string>

#include "netlayer/shmem.h"

namespace zvk::ncp {

std::string shmChannelName(std::uint32_t pid, std::uint32_t number)
{
    char name[20];
    std::snprintf(name, sizeof name, "%08X%08X", static_cast<unsigned>(pid), static_cast<unsigned>(number));
    return name;
}

bool ShmChannel::create(const std::string& base, bool* foreign)
{
    if (foreign)
        *foreign = false;
    const std::string names[] = {shmMappingName(base), shmSendName(base), shmReceiveName(base), shmNextName(base)};
    for (int attempt = 0; attempt < 2; ++attempt) {
        mapping = platform::SharedObject::create(names[0], kShmMappingSize);
        send = platform::SharedEvent::create(names[1]);
        receive = platform::SharedEvent::create(names[2]);
        next = platform::SharedEvent::create(names[3]);
        if (mapping && send && receive && next)
            return true;
        mapping.reset();
        send.reset();
        receive.reset();
        next.reset();
        // Names of another user are not ours to remove: somebody squats
        // them, and the caller picks other names.
        for (const std::string& n : names)
            if (platform::SharedObject::foreignOwner(n)) {
                if (foreign)
                    *foreign = true;
                return false;
            }
        // Names left behind by a process that is gone (the caller checked
        // that no live one holds them) are removed and made anew.
        for (const std::string& n : names)
            platform::SharedObject::remove(n);
    }
    return false;
}

void ShmChannel::unlinkNames()
{
    if (mapping)
        mapping->unlinkName();
    for (auto* e : {send.get(), receive.get(), next.get()})
        if (e)
            e->unlinkName();
}

void removeStaleClientChannels()
{
    // A client's names: 16 hexadecimal digits (its process id and its
    // connection number) and the suffix of one of the four objects.
    static const char* const kSuffixes[] = {"_EXT", "_SND", "_RCV", "_PNG"};
    const std::uint32_t self = platform::currentProcessId();
    for (const std::string& name : platform::SharedObject::list()) {
        if (name.size() != 20)
            continue;
        bool known = false;
        for (const char* s : kSuffixes)
            known = known || name.compare(16, 4, s) == 0;
        if (!known || name.find_first_not_of("0123456789ABCDEF") < 16)
            continue;
        const auto pid = static_cast<std::uint32_t>(std::stoul(name.substr(0, 8), nullptr, 16));
        if (pid != self && !platform::processAlive(pid))
            platform::SharedObject::remove(name);
    }
}

bool ShmChannel::open(const std::string& base)
{
    mapping = platform::SharedObject::open(shmMappingName(base), kShmMappingSize);
    send = platform::SharedEvent::open(shmSendName(base));
    receive = platform::SharedEvent::open(shmReceiveName(base));
    next = platform::SharedEvent::open(shmNextName(base));
    return mapping && send && receive && next;
}

void ShmChannel::abandon()
{
    for (auto* e : {send.get(), receive.get(), next.get()})
        if (e)
            e->abandon();
}

} // namespace zvk::ncp
