// The objects of a shared-memory channel, for both of its ends.
#include <cstdio>

#include "netlayer/shmem.h"

namespace zvk::ncp {

std::string shmChannelName(std::uint32_t pid, std::uint32_t number)
{
    char name[20];
    std::snprintf(name, sizeof name, "%08X%08X", static_cast<unsigned>(pid), static_cast<unsigned>(number));
    return name;
}

bool ShmChannel::create(const std::string& base)
{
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
        // Names left behind by a process that is gone (the caller checked
        // that no live one holds them) are removed and made anew.
        for (const std::string& n : names)
            platform::SharedObject::remove(n);
    }
    return false;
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
