/*
 * Wraps a body as a function handler that loads the request container, lets the body fill the
 * reply container, and turns container exceptions into the bad-request result.
 */
#include "devserver/container_call.h"

namespace zvk::dev {

FunctionHandler containerHandler(ContainerBody body)
{
    return [body = std::move(body)](const Call& call, Reply& reply) {
        CRpcSrv srv(call.inputs, reply.outputs);
        try {
            srv.Recv();
            ContainerArgs args(srv.In());
            const std::int16_t result = body(call, args, srv.Out());
            if (result == 0)
                srv.Send();
            reply.result = result;
        } catch (const CUsrvLiteEx&) {
            // Drops any reply items already put before the failure, so only the result travels.
            pl_reset(reply.outputs);
            reply.result = kContainerBadRequest;
        }
    };
}

} // namespace zvk::dev
