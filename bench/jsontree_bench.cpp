// Parses a generated aria2 reply for 3000 downloads into the JSON tree and walks it,
// as one refresh pass does. Prints the median of repeated runs.
#include "common/json/jsontree.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Digits are filled in from the right over a string of zeros, so hex(255, 4) gives "00ff"; a value
// too wide for `width` loses its high digits.
std::string hex(unsigned v, int width)
{
    static const char digits[] = "0123456789abcdef";
    std::string s(std::size_t(width), '0');
    for (int i = width - 1; i >= 0 && v; --i, v >>= 4)
        s[std::size_t(i)] = digits[v & 15];
    return s;
}

// Every value derives from n, so each run of the program parses the same text. Numbers are written
// as quoted strings, which walk() reads back through integer().
std::string download(unsigned n)
{
    static const char *states[] = {"active", "waiting", "paused", "complete", "error"};
    // The product wraps at 32 bits, and since the multiplier is odd, different n still give
    // different gids: n = 1 yields "000000009e3779b1".
    const std::string gid = hex(n * 2654435761u, 16);
    const std::string total = std::to_string(100000000ull + n * 7919ull);
    std::string s = "{\"bitfield\":\"" + std::string(64, 'f') + "\",\"completedLength\":\""
                    + std::to_string(n * 4099ull) + "\",\"connections\":\"" + std::to_string(n % 16)
                    + "\",\"dir\":\"/home/user/Downloads/ZorvikC\",\"downloadSpeed\":\""
                    + std::to_string((n * 131) % 900000) + "\",\"errorCode\":\"0\",\"errorMessage\":\"\","
                    + "\"files\":[{\"completedLength\":\"" + std::to_string(n * 4099ull)
                    + "\",\"index\":\"1\",\"length\":\"" + total
                    + "\",\"path\":\"/home/user/Downloads/ZorvikC/file-" + std::to_string(n)
                    + ".iso\",\"selected\":\"true\",\"uris\":[{\"status\":\"used\",\"uri\":\"http://mirror.example.org/pub/file-"
                    + std::to_string(n) + ".iso\"}]}],\"gid\":\"" + gid
                    + "\",\"numPieces\":\"96\",\"pieceLength\":\"1048576\",\"status\":\"" + states[n % 5]
                    + "\",\"totalLength\":\"" + total + "\",\"uploadLength\":\"0\",\"uploadSpeed\":\"0\"";
    // The object is still open here, so these keys can be appended before the return closes it.
    // The hash is 8 digits from n plus 32 fixed ones, 40 in all.
    if (n % 4 == 0)
        s += ",\"infoHash\":\"" + hex(n, 8) + std::string(32, 'a')
             + "\",\"numSeeders\":\"3\",\"seeder\":\"false\",\"bittorrent\":{\"announceList\":[[\"udp://tracker.example.org:1337/announce\"]],\"comment\":\"\",\"creationDate\":1700000000,\"mode\":\"single\",\"info\":{\"name\":\"file-"
             + std::to_string(n) + ".iso\"}}";
    return s + "}";
}

// The shape of the batched status call: a multicall of active, waiting and stopped lists.
std::string reply(unsigned count)
{
    std::string lists[3];
    for (unsigned i = 0; i < count; ++i) {
        // Entries are dealt out in turn whatever their status, so 3000 downloads make three lists
        // of 1000.
        std::string &l = lists[i % 3];
        if (!l.empty())
            l += ',';
        l += download(i);
    }
    // Each list sits alone in an array of its own, the extra level that walk() removes with at(0).
    return "{\"id\":\"bench\",\"jsonrpc\":\"2.0\",\"result\":[[[" + lists[0] + "]],[[" + lists[1] + "]],[["
           + lists[2] + "]]]}";
}

std::int64_t walk(const JsonNode &root)
{
    std::int64_t sum = 0;
    const JsonNode *result = root.find("result");
    for (int l = 0; result && l < result->size(); ++l) {
        const JsonNode &list = result->at(l).at(0);
        for (int i = 0; i < list.size(); ++i) {
            const JsonNode &d = list.at(i);
            sum += d.integer("totalLength") + d.integer("completedLength") + d.integer("downloadSpeed");
            sum += d.text("gid").size() + d.text("status").size();
            // Only every fourth download has this path, so the pointer must be tested before use.
            if (const JsonNode *name = d.path("bittorrent/info/name"))
                sum += name->str().size();
            sum += d.text("files/0/path").size();
        }
    }
    return sum;
}

} // namespace

int main()
{
    constexpr unsigned count = 3000;
    const std::string text = reply(count);
    std::vector<double> ms;
    std::int64_t checksum = 0;
    for (int run = 0; run < 41; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        // A new tree for each run; it is destroyed after t1 is taken, so freeing it is not timed.
        JsonNode root;
        if (!root.parse(text)) {
            std::fprintf(stderr, "parse failed\n");
            return 1;
        }
        // Printing the sum at the end keeps the compiler from dropping the walk as unused work.
        checksum += walk(root);
        const auto t1 = std::chrono::steady_clock::now();
        if (run > 0)  // the first run warms the parser's buffers
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    // The median is read by position, so the times must be sorted first: 41 runs leave 40 samples,
    // and index 20 is the upper of the middle two.
    std::sort(ms.begin(), ms.end());
    std::printf("jsontree parse+walk N=%u bytes=%zu median_ms=%.2f min_ms=%.2f (checksum %lld)\n", count,
                text.size(), ms[ms.size() / 2], ms.front(), static_cast<long long>(checksum));
    return 0;
}
