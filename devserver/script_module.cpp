/*
 * Gives a loadable test module scripted answers: the constructor registers the name with the
 * server and keeps the module number, and each of answer, echo and echoList attaches one handler
 * to that number and function. A handler replies either with fixed outputs, with each input's
 * bytes in one output form, or with the decoded inputs put back into the output list by putValue.
 */
#include "devserver/script_module.h"

#include <utility>

namespace zvk::dev {

namespace {

// True only for a single value of fixed size, which pl_put reads through the pointer with length
// 0.
bool scalarItem(const Value& v)
{
    return v.type != PL_STRING && v.type != PL_WSTRING && v.type != PL_BLOCK && v.type != PL_STRUCT &&
           !(v.flags & PL_FLAG_ARRAY);
}

} // namespace

std::int16_t putValue(PL_DATADESC* list, const Value& v)
{
    const int flags = v.flags & ~PL_FLAGS_LOCAL;
    // A value that has no value, or whose bytes are empty, is put without data.
    const void* data = v.hasValue() && !v.bytes.empty() ? v.bytes.data() : nullptr;
    if (v.type == PL_STRUCT) {
        if (v.descriptors.empty())
            return S_INVPARM;
        std::uint32_t size = 0;
        int align = 0;
        if (const std::int16_t rc = pl_calcStruct(v.descriptors.data(), &size, &align); rc != S_OKAY)
            return rc;
        // The count is the number of whole structures in the bytes: 24 bytes of an 8-byte
        // structure give 3. A structure of size 0 gives 0 rather than dividing by zero.
        const std::uint32_t count = size ? static_cast<std::uint32_t>(v.bytes.size() / size) : 0;
        return pl_putStruct(list, v.descriptors.data(), flags | (data ? PL_FLAG_COPY : 0), data, count);
    }
    if (!data)
        return pl_put(list, v.type, flags | PL_FLAG_NOVALUE, nullptr, 0);
    if (scalarItem(v))
        return pl_put(list, v.type, flags, data, 0);
    std::uint32_t length = static_cast<std::uint32_t>(v.bytes.size());
    const PL_TYPEINFO* ti = pl_getTypeInfo(v.type);
    // Variable types such as strings and blocks keep their byte length. With 4-byte elements, 12
    // bytes give 3.
    if (ti && !ti->variable && ti->size)
        length /= ti->size; // an array's length is its element count
    return pl_put(list, v.type, flags | PL_FLAG_COPY, data, length);
}

ScriptModule::ScriptModule(RpcServer& rpc, const std::string& name) : rpc_(rpc), number_(rpc.addModule(name)) {}

void ScriptModule::answer(std::int16_t function, ScriptedAnswer answer)
{
    // The scripted answer is moved into the handler, so every call of the function replies with
    // the same result and outputs.
    rpc_.on(number_, function, [answer = std::move(answer)](const Call&, Reply& reply) {
        reply.result = answer.result;
        for (const auto& value : answer.outputs)
            addOutputValue(reply, value);
    });
}

void ScriptModule::echo(std::int16_t function, OutputForm form)
{
    rpc_.on(number_, function, [form](const Call& call, Reply& reply) {
        for (const Value& v : call.values)
            addOutputValue(reply, outputValue(form, v.bytes));
    });
}

void ScriptModule::echoList(std::int16_t function)
{
    rpc_.on(number_, function, [](const Call& call, Reply& reply) {
        // The first value that fails to go in stops the echo and sets the reply's status. Values
        // already put stay in the list.
        for (const Value& v : call.values)
            if (const std::int16_t rc = putValue(reply.outputs, v); rc != S_OKAY) {
                reply.status = rc;
                return;
            }
    });
}

} // namespace zvk::dev
