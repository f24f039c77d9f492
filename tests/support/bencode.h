#pragma once
// Small bencode pieces for tests that write torrents by hand (faulty ones included).

#include <QFile>
#include <QString>

#include <string>

namespace bencode {

inline std::string str(const std::string &s)
{
    return std::to_string(s.size()) + ':' + s;
}

inline std::string num(long long n)
{
    return 'i' + std::to_string(n) + 'e';
}

// A single-file torrent; `padding` bytes of comment make the file as large as a test needs.
inline std::string singleFileTorrent(const std::string &name, long long length = 5, long long pieceLength = 16384,
                                     std::size_t padding = 0)
{
    std::string out = "d" + str("announce") + str("http://127.0.0.1/announce");
    if (padding)
        out += str("comment") + str(std::string(padding, 'c'));
    out += str("info") + "d" + str("length") + num(length) + str("name") + str(name) + str("piece length")
           + num(pieceLength) + str("pieces") + str(std::string(20, 'x')) + "ee";
    return out;
}

// Writes `data` to `path` whole; false when it could not.
inline bool writeFile(const QString &path, const std::string &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data.data(), qint64(data.size())) == qint64(data.size());
}

} // namespace bencode
