/*
 * Wraps queued calls into one JSON-RPC request and takes the response apart again. Build and
 * CollectAnswers both branch on a queue size of one, so the same queue, in unchanged order, has to
 * be passed to both: answers are matched to calls by position alone. Flatten then merges the
 * collected answers.
 */
#include "rpcenvelope.h"

namespace rpcenvelope {

namespace {

// Changes the queued call itself, not a copy, so building twice from one queue with a secret would
// put the token in twice.
void insertToken(JsonNode &call, const QString &secret)
{
    if (secret.isEmpty())
        return;
    JsonNode *params = call.find("params");
    // Missing or non-array params are replaced by an empty array, then looked up again because the
    // earlier pointer is null or refers to the replaced value.
    if (!params || !params->isArray()) {
        call.set("params", JsonNode::array());
        params = call.find("params");
    }
    params->insert(0, {}, JsonNode(QStringLiteral("token:") + secret));
}

} // namespace

JsonNode Build(JsonNode &queue, const QString &secret, const QString &id)
{
    JsonNode env = JsonNode::object();
    env.add("jsonrpc", "2.0");
    env.add("id", JsonNode(id));
    if (queue.size() == 1) {
        JsonNode &call = queue.at(0);
        env.add("method", JsonNode(call.text("methodName")));
        insertToken(call, secret);
        const JsonNode *params = call.find("params");
        env.add("params", params && params->isArray() ? *params : JsonNode::array());
        return env;
    }
    env.add("method", "system.multicall");
    JsonNode calls = JsonNode::array();
    calls.reserve(queue.size());
    for (int i = 0; i < queue.size(); ++i) {
        JsonNode &call = queue.at(i);
        insertToken(call, secret);
        calls.append(call);
    }
    // The list of calls is itself the single parameter of system.multicall, hence the double
    // nesting: two calls give "params": [[call1, call2]].
    JsonNode outer = JsonNode::array();
    outer.append(std::move(calls));
    env.add("params", std::move(outer));
    return env;
}

void CollectAnswers(const JsonNode &queue, const JsonNode &response, JsonNode &result, bool (*stop)())
{
    if (!response.isObject() || response.isEmpty())
        return;
    const JsonNode *answer = response.find("result");
    if (!answer)
        return;
    if (queue.size() == 1) {
        result.add(queue.at(0).text("methodName").toStdString(), *answer);
        return;
    }
    // A response of another length is read only as far as both sides reach: three calls with two
    // answers add two members.
    const int n = qMin(answer->size(), queue.size());
    for (int i = 0; i < n; ++i) {
        if (stop && stop())
            return;
        const JsonNode &element = answer->at(i);
        const std::string name = queue.at(i).text("methodName").toStdString();
        result.add(name, element.isContainer() && !element.isEmpty() ? element.at(0) : element);
    }
}

JsonNode Flatten(const JsonNode &result)
{
    if (result.size() == 1)
        return result.at(0);
    // A single answer that is no array turns the whole result into an object. Arrays [a] and [b,
    // c] give [a, b, c]; an empty result gives an empty array.
    bool allArrays = true;
    for (int i = 0; i < result.size() && allArrays; ++i)
        allArrays = result.at(i).isArray();
    JsonNode flat = allArrays ? JsonNode::array() : JsonNode::object();
    for (int i = 0; i < result.size(); ++i) {
        const JsonNode &answer = result.at(i);
        for (int j = 0; j < answer.size(); ++j) {
            if (allArrays)
                flat.append(answer.at(j));
            else
                flat.add(answer.keyAt(j), answer.at(j));
        }
    }
    return flat;
}

QString Endpoint(const QString &vhost, quint32 port)
{
    if (vhost == u"127.0.0.1")
        return QStringLiteral("ws://127.0.0.1:") + QString::number(port) + QStringLiteral("/jsonrpc");
    return QStringLiteral("wss://") + vhost + u':' + QString::number(port) + QStringLiteral("/jsonrpc");
}

} // namespace rpcenvelope
