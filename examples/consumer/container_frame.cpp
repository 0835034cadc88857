// A C++ client of the container library: hands the RPC layer's call over,
// puts values into a container, frames it as a request would travel and
// reads the values back from the frame.
#include <cstdint>
#include <cstdio>
#include <string>

#include "rpcem/orvikrpc.h"
#include "zkrpc32.h"

int main()
{
    CRpcCli::SetTransport(&rpc_call); // once, before the first CRpcCli::Call

    CRpcContainer request;
    request.Put(std::int32_t{42}).Put(std::string("hello"));
    RpcFrameHeader header{};
    void* data = nullptr;
    std::uint32_t length = 0;
    CRpcCommon::AuxSend(request, header, data, length);

    CRpcContainer received;
    CRpcCommon::AuxRecv(received, header, data, length);
    rm_freeMemory(data, nullptr);
    std::int32_t number = 0;
    std::string text;
    received.Get(number).Get(text);
    std::printf("frame of %u bytes: %d \"%s\"\n", static_cast<unsigned>(length), number, text.c_str());
    return number == 42 && text == "hello" ? 0 : 1;
}
