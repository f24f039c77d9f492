// One refresh pass on the client side, without the network: MergeStatus over the
// batched status answer of N downloads, the display pass, and the store's change test.
// The answers are parsed beforehand (the parse is the RPC client's and measured by
// jsontree_bench). Prints the median over repeated passes for each N.
#include "downloads/store/downloadstore.h"
#include "downloads/refresh/refreshpass.h"
#include "downloads/refresh/showstatus.h"
#include "downloads/refresh/statusmirror.h"

#include "common/json/jsontree.h"
#include "common/settings/runtime.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string hex(unsigned long long v, int width)
{
    static const char digits[] = "0123456789abcdef";
    std::string s(std::size_t(width), '0');
    for (int i = width - 1; i >= 0 && v; --i, v >>= 4)
        s[std::size_t(i)] = digits[v & 15];
    return s;
}

std::string gidOf(unsigned n)
{
    return hex(0x9e3779b97f4a7c15ull * (n + 1), 16);
}

// Which of aria2's states download n is in: every fifth one is active, up to `actives`;
// the others of those wait.
int stateOf(unsigned n, unsigned actives)
{
    const int state = int(n % 5);
    return state == 0 && n / 5 >= actives ? 1 : state;
}

// A status object as aria2 sends it; `round` moves the active downloads along.
std::string download(unsigned n, unsigned round, unsigned actives)
{
    static const char *states[] = {"active", "waiting", "paused", "complete", "error"};
    const char *state = states[stateOf(n, actives)];
    const bool active = stateOf(n, actives) == 0;
    const bool torrent = n % 4 == 0;
    const unsigned long long total = 100000000ull + n * 7919ull;
    const unsigned long long done = active ? (n * 4099ull + round * 65536ull) % total : n * 4099ull;
    const std::string speed = active ? std::to_string(200000 + (n * 131 + round * 7919) % 900000) : "0";
    const std::string name = "file-" + std::to_string(n);
    std::string files = "[";
    const int fileCount = torrent && n % 8 == 0 ? 5 : 1;
    for (int f = 0; f < fileCount; ++f) {
        if (f)
            files += ',';
        const std::string path = torrent && fileCount > 1 ? "/home/user/Downloads/ZorvikC/" + name + "/part" + std::to_string(f) + ".bin"
                                                         : "/home/user/Downloads/ZorvikC/" + name + ".iso";
        files += R"({"completedLength":")" + std::to_string(done / unsigned(fileCount)) + R"(","index":")"
                 + std::to_string(f + 1) + R"(","length":")" + std::to_string(total / unsigned(fileCount))
                 + R"(","path":")" + path + R"(","selected":"true","uris":[)"
                 + (torrent ? std::string() : R"({"status":"used","uri":"http://mirror.example.org/pub/)" + name + R"(.iso"})")
                 + "]}";
    }
    files += "]";
    std::string s = R"({"bitfield":")" + std::string(64, 'f') + R"(","completedLength":")" + std::to_string(done)
                    + R"(","connections":")" + (active ? std::to_string(n % 16) : "0")
                    + R"(","dir":"/home/user/Downloads/ZorvikC","downloadSpeed":")" + speed
                    + R"(","errorCode":"0","errorMessage":"","files":)" + files + R"(,"gid":")" + gidOf(n)
                    + R"(","numPieces":"96","pieceLength":"1048576","status":")" + state + R"(","totalLength":")"
                    + std::to_string(total) + R"(","uploadLength":"0","uploadSpeed":"0")";
    if (torrent)
        s += R"(,"infoHash":")" + hex(n, 8) + std::string(32, 'a')
             + R"(","numSeeders":"3","seeder":"false","bittorrent":{"announceList":[["udp://tracker.example.org:1337/announce"]],"comment":"","creationDate":1700000000,"mode":")"
             + (fileCount > 1 ? "multi" : "single") + R"(","info":{"name":")" + name + (fileCount > 1 ? "" : ".iso")
             + R"("}})";
    return s + "}";
}

// The client's results of the batched call: one list per method.
JsonNode answer(unsigned count, unsigned round, unsigned actives = ~0u)
{
    std::string lists[3];
    for (unsigned i = 0; i < count; ++i) {
        const int state = stateOf(i, actives);
        const int which = state == 0 ? 0 : state <= 2 ? 1 : 2;
        std::string &l = lists[which];
        l += l.empty() ? "" : ",";
        l += download(i, round, actives);
    }
    return JsonNode::fromJson(R"({"aria2.tellActive":[)" + lists[0] + R"(],"aria2.tellWaiting":[)" + lists[1]
                              + R"(],"aria2.tellStopped":[)" + lists[2] + "]}");
}

void seedRecords(DownloadStore &store, unsigned count)
{
    JsonNode &records = store.RpcListData();
    for (unsigned i = count; i-- > 0;) {
        JsonNode rec = JsonNode::object();
        const bool torrent = i % 4 == 0;
        rec.add("uri", torrent ? JsonNode("magnet:?xt=urn:btih:" + hex(i, 8) + std::string(32, 'a')
                                          + "&dn=file&tr=udp%3A%2F%2Ftracker.example.org%3A1337%2Fannounce")
                               : JsonNode("http://mirror.example.org/pub/file-" + std::to_string(i) + ".iso"));
        rec.add("addtime", JsonNode(std::to_string(1700000000 + i)));
        rec.add("ProxyEnable", JsonNode(i % 7 == 0 ? "1" : "0"));
        rec.add("all-proxy", JsonNode(i % 7 == 0 ? "127.0.0.1:7890" : ""));
        rec.add("SHA1", JsonNode(hex(i * 2654435761ull, 16) + hex(i, 16)));
        records.add(gidOf(i), std::move(rec));
    }
}

struct Timing
{
    double merge, show, save, total;
};

Timing runPass(DownloadStore &store, RuntimeState &runtime, JsonNode result, const QString &storePath)
{
    // MergeStatus also takes over or frees the list the last publish replaced.
    const auto t0 = Clock::now();
    MergeStatus(result, store);
    JsonNode info = JsonNode::object();
    info.add("Live", true);
    info.add("Err", JsonNode::object());
    info.add("isexec", true);
    result.add("_info", std::move(info));
    const double merge = msSince(t0);

    const auto t1 = Clock::now();
    ShowContext ctx;
    ctx.version = QStringLiteral("0.1.0");
    ctx.diskFree = QStringLiteral("100.00G");
    ctx.uptime = 1234;
    ctx.listHasRows = true;
    ShowStatusPass(result, store, runtime, ctx);
    const double show = msSince(t1);

    const auto t2 = Clock::now();
    if (store.saveIfChanged(storePath) == DownloadStore::SaveResult::Failed)
        std::fprintf(stderr, "save failed\n");
    const double save = msSince(t2);
    return {merge, show, save, msSince(t0)};
}

int g_tailsKept = 0;

// One pass on the mirror's lent lists; the merge hands the lent objects back.
Timing runEventPass(DownloadStore &store, RuntimeState &runtime, StatusMirror &mirror, JsonNode result,
                    const QString &storePath)
{
    const auto t0 = Clock::now();
    JsonNode returned = JsonNode::object();
    MergeHooks hooks;
    hooks.returned = &returned;
    if (result.size() == 1) {  // the active list alone: the rest stays with the mirror
        mirror.stampTail();
        hooks.tail = {&mirror.waitingSection(), &mirror.stoppedSection()};
        hooks.lendTail = [&mirror] { return mirror.lendTail(); };
    }
    g_tailsKept += MergeStatus(result, store, hooks).tailKept;
    mirror.giveBack(returned);
    const double merge = msSince(t0);
    const auto t1 = Clock::now();
    ShowContext ctx;
    ctx.listHasRows = true;
    ShowStatusPass(result, store, runtime, ctx);
    const double show = msSince(t1);
    const auto t2 = Clock::now();
    store.saveIfChanged(storePath);
    const double save = msSince(t2);
    return {merge, show, save, msSince(t0)};
}

// A steady pass: a fresh active list (parsed, as from aria2) into the mirror, then the
// merge. Kept out of line so that a profiler can single it out.
[[gnu::noinline]] Timing timedEventPass(DownloadStore &store, RuntimeState &runtime, StatusMirror &mirror,
                                        const std::string &activeText, StatusMirror::Counts counts,
                                        const QString &storePath)
{
    const auto t0 = Clock::now();
    mirror.applyPass(JsonNode::fromJson(activeText), JsonNode::object(), counts);
    mirror.takeChanged();
    const double pre = msSince(t0);
    Timing t = runEventPass(store, runtime, mirror, mirror.activeResults(), storePath);
    t.total += pre;
    return t;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // The runtime object touches the settings store and data folders: keep them private.
    QTemporaryDir home;
    for (const char *var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(var, (home.path() + QLatin1Char('/') + QString::fromLatin1(var)).toUtf8());
    QCoreApplication app(argc, argv);
    RuntimeState runtime;
    runtime.IsRunning = true;
    const QString storePath = home.path() + QStringLiteral("/RpcListData.json");

    for (unsigned n : {300u, 1000u, 3000u}) {
        constexpr unsigned kVariants = 4;
        std::vector<JsonNode> answers;
        for (unsigned r = 0; r < kVariants; ++r)
            answers.push_back(answer(n, r));

        DownloadStore store;
        seedRecords(store, n);
        for (unsigned r = 0; r < 3; ++r)  // records complete, samples held, the store saved
            runPass(store, runtime, answers[r % kVariants], storePath);

        std::vector<double> total, merge, show, save;
        for (unsigned run = 0; run < 41; ++run) {
            JsonNode result = answers[run % kVariants];  // the copy stands for the client's fresh parse
            const Timing t = runPass(store, runtime, std::move(result), storePath);
            total.push_back(t.total);
            merge.push_back(t.merge);
            show.push_back(t.show);
            save.push_back(t.save);
        }
        std::printf("merge N=%u client_ms=%.2f (merge %.2f, show %.2f, save test %.2f; records %d)\n", n,
                    median(total), median(merge), median(show), median(save), store.RpcListData().size());

        // Driven by notifications, with 20 downloads running: the mirror holds the
        // lists, each pass brings a fresh active list (parsed, as from aria2) and nothing
        // else changes.
        answers.clear();
        for (unsigned r = 0; r < kVariants; ++r)
            answers.push_back(answer(n, r, 20));
        std::vector<std::string> activeTexts;
        for (unsigned r = 0; r < kVariants; ++r)
            activeTexts.push_back(std::as_const(answers[r]).find("aria2.tellActive")->toJson());
        StatusMirror mirror;
        StatusMirror::Counts counts;
        counts.waiting = std::as_const(answers[0]).find("aria2.tellWaiting")->size();
        counts.stopped = counts.stoppedTotal = std::as_const(answers[0]).find("aria2.tellStopped")->size();
        {
            JsonNode first = answers[0];
            mirror.setAll(first, counts);
            mirror.takeChanged();
            runEventPass(store, runtime, mirror, std::move(first), storePath);
            for (unsigned r = 1; r < 3; ++r) {  // the retired list holds this layout too
                mirror.applyPass(JsonNode::fromJson(activeTexts[r]), JsonNode::object(), counts);
                runEventPass(store, runtime, mirror, mirror.activeResults(), storePath);
            }
        }
        total.clear(), merge.clear(), show.clear(), save.clear();
        for (unsigned run = 0; run < 41; ++run) {
            const Timing t = timedEventPass(store, runtime, mirror, activeTexts[(run + 1) % kVariants], counts,
                                            storePath);
            total.push_back(t.total);
            merge.push_back(t.merge);
            show.push_back(t.show);
            save.push_back(t.save);
        }
        std::printf("merge N=%u active=20 mode=events client_ms=%.2f (merge %.2f, show %.2f, save test %.2f;"
                    " tails kept %d)\n",
                    n, median(total), median(merge), median(show), median(save), g_tailsKept);
        g_tailsKept = 0;
    }
    return 0;
}
