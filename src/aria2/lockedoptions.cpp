/*
 * Turns a fixed table of option names and texts into an ordered JSON object, built anew on each
 * call, so a caller that changes its object does not alter what the next call returns.
 */
#include "lockedoptions.h"

JsonNode LockedRpcOptions()
{
    // Row order is the order of the members in the result. Numbers and switches are written as
    // text too: the row for "rpc-listen-port" holds the string "7929", not a number.
    static const struct {
        const char *name;
        const char *reference;
    } options[] = {
        {"listen-port", "6881-6999"},
        {"dht-listen-port", "6881-6999"},
        {"rpc-listen-port", "7929"},
        {"rpc-listen-all", "false"},
        {"rpc-allow-origin-all", "false"},
        {"rpc-secure", "false"},
        {"rpc-max-request-size", "67108864"},
        {"enable-rpc", "true"},
        {"save-session-interval", "15"},
        {"auto-save-interval", "15"},
        {"save-not-found", "true"},
        {"dht-file-path", "dht.dat"},
        {"dht-file-path6", "dht6.dat"},
        {"dht-message-timeout", "10"},
        {"enable-dht", "true"},
        {"enable-dht6", "false"},
        {"netrc-path", ".netrc"},
        {"no-netrc", "false"},
        {"conf-path", "rpc.conf"},
        {"no-conf", "false"},
        {"daemon", "false"},
        {"event-poll", "epoll"},
        {"disable-ipv6", "false"},
        {"log-level", "warn"},
        {"console-log-level", "notice"},
        {"quiet", "false"},
        {"enable-color", "true"},
        {"human-readable", "true"},
        {"show-console-readout", "true"},
        {"truncate-console-readout", "true"},
        {"stderr", "false"},
        {"summary-interval", "60"},
        {"stop", "0"},
        {"dry-run", "false"},
        {"dscp", "0"},
        {"socket-recv-buffer-size", "0"},
        {"min-tls-version", "TLSv1.2"},
        {"no-want-digest-header", "false"},
        {"pause-metadata", "false"},
        {"show-files", "false"},
        {"help", "#basic"},
        {"bt-detach-seed-only", "false"},
        {"check-certificate", "true"},
        {"deferred-input", "false"},
        {"rpc-save-upload-metadata", "true"},
    };
    JsonNode list = JsonNode::object();
    // The row count comes from the array itself, so a new row needs no second edit here; the 45
    // rows present reserve 45 places. The cast turns the unsigned std::size result into an int.
    list.reserve(int(std::size(options)));
    for (const auto &o : options)
        list.add(o.name, JsonNode(o.reference));
    return list;
}
