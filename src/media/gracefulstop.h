#pragma once
// GracefulStop: polls a ProcessRunner and stops its program the way that keeps a file it
// writes usable: first an interrupt (ffmpeg then finishes the file: an mp4 killed
// outright has no index and cannot be played), and only when the program is still
// running after the grace time, a kill.

#include <QElapsedTimer>

class ProcessRunner;

namespace media {

class GracefulStop
{
public:
    static constexpr int DefaultGraceMs = 2000;

    explicit GracefulStop(ProcessRunner &runner, int graceMs = DefaultGraceMs);

    // One poll (ProcessRunner::ExecWait); `stop` asks the program to end. True while the
    // caller should poll again.
    bool poll(bool stop);
    bool interrupted() const { return m_interrupted; }
    bool killed() const { return m_killed; }

private:
    ProcessRunner &m_runner;
    int m_graceMs;
    bool m_interrupted = false;
    bool m_killed = false;
    QElapsedTimer m_since;
};

} // namespace media
