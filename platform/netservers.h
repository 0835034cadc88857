// The network neighbourhood: which domains there are and which servers each
// holds. It is read from the file named by $ZVK_NETSERVERS:
//
//   # comment
//   [DOMAIN1]
//   server1
//   server2
//   [DOMAIN2]
//   server3
//
// Without the variable the service is missing. The file is read anew on
// every enumeration, as a network would be asked anew.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zvk::platform {

// Whether the variable names a readable file.
bool netServersAvailable();

enum class NetEnum { Done, MoreData, Failed };

// One batch of names: the servers of `domain`, or the domains when domain is
// nullptr. A batch holds the names that fit into preferredBytes, each
// counted as a 24-byte entry plus the name and its terminator (at least one
// name per batch). `resume` starts at 0 and is carried from call to call;
// MoreData says that a further call gives more. An unknown domain has no
// servers; an unreadable file is Failed.
NetEnum enumNetServers(const char* domain, std::size_t preferredBytes, std::size_t& resume,
                       std::vector<std::string>& batch);

} // namespace zvk::platform
