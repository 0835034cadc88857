// Each deliverable that holds a copy of the container library compiles this
// file too: its framed calls travel over the RPC layer, so rpc_call is handed
// over once, when the library is loaded. Handing it over again sets the same
// call again.
#include "rpcem/orvikrpc.h"
#include "zkrpc32.h"

namespace {

struct RpcLayerLink {
    RpcLayerLink() { CRpcCli::SetTransport(&rpc_call); }
} g_rpcLayerLink;

} // namespace
