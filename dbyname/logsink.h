// Inside the library: every line LogWrite sends is also handed to the sink,
// when one is installed, so that tests can see lines the server never
// receives (LogWrite sends on session 0xFFFF).
#pragma once

#include <functional>
#include <string>

namespace zvk::dbyname {

using LogSink = std::function<void(const std::string& line)>;
// An empty function removes the sink.
void setLogSink(LogSink sink);

} // namespace zvk::dbyname
