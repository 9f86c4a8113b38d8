#ifndef MOXPROCESSSTARTER_P_H
#define MOXPROCESSSTARTER_P_H

#include <QByteArray>
#include <QList>
#include <QString>

/**
 * Starts a program detached from the calling process.
 *
 * The caller forks a helper that leaves the caller's session (setsid) and forks the
 * program, then ends at once and is reaped: the program is never the caller's child,
 * so no zombie is left and the caller's signals and waits never concern it. The
 * program gets standard input from /dev/null, default signal handling, an empty signal
 * mask, and none of the caller's descriptors beyond standard output and error.
 *
 * Whether execve() succeeded comes back through a close-on-exec pipe: the helper sends
 * the program's process id, the program sends the errno of a failed step (changing to
 * the working directory, executing), and a successful exec closes the pipe. So a
 * program that cannot be executed is reported, not taken for a start.
 */
namespace MoxProcessStarter
{
struct Request {
    /// The path to execute (already looked up).
    QByteArray program;
    /// The whole argument vector, the program's name first.
    QList<QByteArray> arguments;
    /// "NAME=value" entries: the program's whole environment.
    QList<QByteArray> environment;
    /// Empty: the caller's current directory.
    QByteArray workingDirectory;
};

struct Result {
    qint64 processId = 0;
    /// Empty when the program was executed.
    QString error;
};

/// Starts @p request's program; the call returns once it was executed or failed.
/// Any thread may call it.
Result start(const Request &request);
}

#endif
