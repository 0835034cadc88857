// zkadm32 holds its own copy of the container library. Its framed calls
// travel over this library's RPC layer: rpc_call is handed over once, when
// zkadm32 is loaded. Handing it over again sets the same call again.
#include "rpcem/orvikrpc.h"
#include "zkrpc32.h"

namespace {

struct RpcLayerLink {
    RpcLayerLink() { CRpcCli::SetTransport(&rpc_call); }
} g_rpcLayerLink;

} // namespace
