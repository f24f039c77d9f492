#pragma once
// The JSON-RPC 2.0 text of the aria2 client: building the request from the queued
// calls and reading the answers back, kept apart from the transport so both are
// checked without a server.

#include "common/json/jsontree.h"

#include <QString>

namespace rpcenvelope {

// The request for the queued calls, members "jsonrpc", "id", "method", "params".
// With a non-empty secret, "token:" + secret is inserted first into the "params" of
// every queued call (created as an array when missing); one call is sent as itself,
// two or more as one system.multicall holding copies of the call objects in order.
JsonNode Build(JsonNode &queue, const QString &secret, const QString &id);

// Adds to `result` one member per answered call, named by the call's "methodName":
// the "result" of a single call, or for a multicall the first member of each element
// (aria2 wraps a success in a one-element array; a failed sub-call gives its fault
// object, of which the code is taken). `stop` is asked between elements.
void CollectAnswers(const JsonNode &queue, const JsonNode &response, JsonNode &result,
                    bool (*stop)() = nullptr);

// One member: that member's value. Several: every member of every answer, in order
// and with its own name, in one container (an array when every answer is an array).
JsonNode Flatten(const JsonNode &result);

// "ws://127.0.0.1:<port>/jsonrpc", or "wss://<vhost>:<port>/jsonrpc" for any other host.
QString Endpoint(const QString &vhost, quint32 port);

} // namespace rpcenvelope
