#pragma once
// The outcome of an operation that can fail: a value, or a typed error (what kind of failure,
// and the message that says why). Core code returns these instead of throwing and instead of a
// bool with an error text beside it; callers branch on the code, never on the message, and
// decide whether the message is shown or logged.

#include <QString>

#include <utility>
#include <variant>

enum class ErrorCode {
    Failed,        // a failure with no finer kind
    NotFound,      // a file, program or item that is not there
    AccessDenied,  // there, but not ours to read, write or run
    InvalidData,   // text or a file that could not be read as what it should be
    PortInUse,     // a port another process holds
    TimedOut,      // no answer within the time the request allows
    Unreachable,   // a request that could not be sent or got no usable answer
    ToolFailed,    // an outside program ended without doing its work
    Cancelled,     // the user or the closing program ended it
};

// The failure half of a Result; implicitly converts to any Result.
struct Failure
{
    ErrorCode code = ErrorCode::Failed;
    QString message;
};

inline Failure fail(QString message)
{
    return Failure{ErrorCode::Failed, std::move(message)};
}

inline Failure fail(ErrorCode code, QString message)
{
    return Failure{code, std::move(message)};
}

template <typename T = void>
class [[nodiscard]] Result
{
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : m_state(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T &value() const & { return std::get<0>(m_state); }
    T &value() & { return std::get<0>(m_state); }
    T &&value() && { return std::get<0>(std::move(m_state)); }
    T valueOr(T fallback) const { return ok() ? value() : std::move(fallback); }

    // Empty when ok().
    QString error() const { return ok() ? QString() : std::get<1>(m_state).message; }
    // Failed when ok(); only meaningful for a failure.
    ErrorCode errorCode() const { return ok() ? ErrorCode::Failed : std::get<1>(m_state).code; }
    // The failure itself, to pass on; only for a failure.
    Failure failure() const { return std::get<1>(m_state); }

private:
    std::variant<T, Failure> m_state;
};

template <>
class [[nodiscard]] Result<void>
{
public:
    Result() = default;
    Result(Failure failure) : m_failed(true), m_failure(std::move(failure)) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    // Empty when ok().
    const QString &error() const { return m_failure.message; }
    ErrorCode errorCode() const { return m_failure.code; }
    const Failure &failure() const { return m_failure; }

private:
    bool m_failed = false;
    Failure m_failure;
};
