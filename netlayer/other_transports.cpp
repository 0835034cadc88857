// The shared-memory ("Local") and named-pipe transports. Neither can run on
// this machine yet: their start routines report so, and the layer never
// enables them. Their descriptions of an alias need only connect.ini and are
// given already, for the alias listing.
#include <string>

#include "netlayer/ncp.h"
#include "zvk_status.h"

namespace zvk::ncp {

namespace {

// Configure reports 1 and leaves the note untouched. Term has nothing to undo because no start or
// open ever takes anything.
int unavailableConfigure(const char*, char*) { return 1; }
void unavailableTerm() {}
// Receive sets the body to null before reporting a lost session, so the caller is never left
// holding a body pointer from this call.
int unavailableReceive(void*, void** body, Frame*)
{
    *body = nullptr;
    return S_SESDISCON;
}
int unavailableSend(void*, const void*, const Frame*) { return S_SESDISCON; }
// Close accepts a null handle pointer and otherwise just clears the handle; there is no connection
// record to free.
void unavailableClose(void** handle)
{
    if (handle)
        *handle = nullptr;
}
// Open clears the handle and reports the server unavailable. No connection record is ever produced
// for receive, send or close to work on.
int unavailableOpen(void** handle, const char*)
{
    *handle = nullptr;
    return S_SVRUNAVAIL;
}

// The two error texts differ on purpose of display: "<NONE>" here, "NONE" for pipes. Both ignore
// the handle and report 0.
int localErrorText(void*, char* text)
{
    if (text)
        copyText(text, kDescribeSize, "<NONE>");
    return 0;
}

int pipesErrorText(void*, char* text)
{
    if (text)
        copyText(text, kDescribeSize, "NONE");
    return 0;
}

// The name comes from the alias section's "Name" key, else the alias itself; a null alias gives
// "Name: ".
void localDescribe(const char* alias, char* text)
{
    copyText(text, kDescribeSize, "Name: " + iniValue(alias, "Name").value_or(alias ? alias : ""));
}

// With Node "srv1" in section "db" this gives "Name: db, Node: srv1". Without a Node the domain is
// added only when it is set and not empty.
void pipesDescribe(const char* alias, char* text)
{
    std::string out = "Name: " + iniValue(alias, "Name").value_or(alias ? alias : "");
    if (const auto node = iniValue(alias, "Node"); node && !node->empty()) {
        out += ", Node: " + *node;
    } else {
        out += ", Node: not specified";
        if (const auto domain = iniValue(alias, "Domain"); domain && !domain->empty())
            out += ", Domain: " + *domain;
    }
    copyText(text, kDescribeSize, out);
}

// The functions are matched to TransportOps by position: configure, term, receive, send, close,
// error text, open, describe.
const TransportOps kLocalOps{unavailableConfigure, unavailableTerm,  unavailableReceive, unavailableSend,
                             unavailableClose,     localErrorText,   unavailableOpen,    localDescribe};
const TransportOps kPipesOps{unavailableConfigure, unavailableTerm,  unavailableReceive, unavailableSend,
                             unavailableClose,     pipesErrorText,   unavailableOpen,    pipesDescribe};

} // namespace

TransportStart startLocal()
{
    TransportStart t;
    t.ops = &kLocalOps;
    t.displayName = "Local";
    t.names = {"Local", "Mem", "Shared Memory"};
    // With canRun false, the layer never enables this transport, though its names and describe
    // still serve the alias listing.
    t.canRun = false;
    return t;
}

TransportStart startNamedPipes()
{
    TransportStart t;
    t.ops = &kPipesOps;
    t.displayName = "Named Pipes";
    t.names = {"NP", "NT NP", "Named Pipes", "Pipes"};
    t.canRun = false;
    return t;
}

} // namespace zvk::ncp
