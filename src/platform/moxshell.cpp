/*
 * Replaces a tilde prefix by a home directory, the current user's from Qt and a named user's from
 * the password database. An unknown user leaves the path as it was.
 */
#include "moxshell_p.h"

#include <QDir>

#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

// The home directory of @p user from the password database; empty when unknown.
static QString homeOf(const QByteArray &user)
{
    // May be -1 when the system names no size, hence the 1024 bytes, which double on ERANGE up to
    // 1 MiB.
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? size_t(hint) : 1024);
    for (;;) {
        passwd entry;
        passwd *found = nullptr;
        const int rc = getpwnam_r(user.constData(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < 1024 * 1024) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->pw_dir) {
            return QString();
        }
        return QString::fromLocal8Bit(found->pw_dir);
    }
}

QString MoxShell::tildeExpand(const QString &path)
{
    if (!path.startsWith(QLatin1Char('~'))) {
        return path;
    }
    qsizetype slash = path.indexOf(QLatin1Char('/'));
    if (slash < 0) {
        slash = path.size();
    }
    // For "~user/x" slash is 5: the name is the 4 characters from 1, and "/x" is appended at the
    // end.
    const QString user = path.mid(1, slash - 1);
    QString home;
    if (user.isEmpty()) {
        home = QDir::homePath();
    } else {
        home = homeOf(user.toLocal8Bit());
        if (home.isEmpty()) {
            return path;
        }
    }
    return home + path.mid(slash);
}
