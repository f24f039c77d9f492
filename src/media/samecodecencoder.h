#pragma once
// SameCodecEncoder: how to encode a stream again in the codec it already has, so that a
// cut piece or a clip brought to another clip's format keeps the source's codec family
// (H.264 stays H.264, FLAC stays FLAC, PCM stays the same PCM). Lossy codecs get a
// quality close to the source (a low constant rate factor, or the source's bit rate);
// lossless ones stay lossless. Text subtitles are encoded again as the same format;
// bitmap subtitles and data streams cannot be.

#include <QString>
#include <QStringList>

class JsonNode;

namespace media {

struct StreamEncoding
{
    bool possible = false;
    QString encoder;        // ffmpeg's encoder name
    QStringList arguments;  // "-c:N" encoder and its options, all for output stream N
};

class SameCodecEncoder
{
public:
    // Encoding of the ffprobe stream object `stream` as output stream `outputIndex`.
    static StreamEncoding For(const JsonNode &stream, int outputIndex);
    // The encoder for an ffprobe `codec_name` of `codecType` ("video", "audio",
    // "subtitle"); empty when ffmpeg cannot encode it.
    static QString EncoderFor(const QString &codecType, const QString &codecName);
};

} // namespace media
