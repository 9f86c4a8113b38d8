#ifndef MOXLAUNCHTESTHELPERS_H
#define MOXLAUNCHTESTHELPERS_H

// What the launching tests share: a directory of stand-in programs to put first (and
// alone) in PATH, the records those stand-ins write when they are started, and a
// private session bus. No test starts a program of the machine: every program name a
// desktop file or terminal search asks for is a link to the recording program.

#include "moxtesthelpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <memory>

namespace MoxLaunchTest
{

inline QString recorderPath()
{
    return QStringLiteral(MOX_RECORDER);
}

inline QString fakeApplicationPath()
{
    return QStringLiteral(MOX_FAKE_APPLICATION);
}

/// A directory of links to the recording program, under the names given.
inline bool makeStandIns(const QString &binDir, const QStringList &names)
{
    QDir().mkpath(binDir);
    bool ok = true;
    for (const QString &name : names) {
        const QString link = binDir + QLatin1Char('/') + name;
        QFile::remove(link);
        ok &= QFile::link(recorderPath(), link);
    }
    return ok;
}

/// The records the stand-ins wrote into @p dir ("exec-*.json", or "dbus-*.json"
/// with @p prefix "dbus-"), ordered by process id and then by file name.
inline QList<QJsonObject> records(const QString &dir, const QString &prefix = QStringLiteral("exec-"))
{
    QList<QPair<QString, QJsonObject>> found;
    const QStringList names = QDir(dir).entryList({prefix + QStringLiteral("*.json")}, QDir::Files);
    for (const QString &name : names) {
        QFile file(dir + QLatin1Char('/') + name);
        if (file.open(QIODevice::ReadOnly)) {
            found.append({name, QJsonDocument::fromJson(file.readAll()).object()});
        }
    }
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
        const qint64 pa = a.second.value(QStringLiteral("pid")).toInteger();
        const qint64 pb = b.second.value(QStringLiteral("pid")).toInteger();
        return pa != pb ? pa < pb : a.first < b.first;
    });
    QList<QJsonObject> result;
    for (const auto &entry : std::as_const(found)) {
        result.append(entry.second);
    }
    return result;
}

/// Waits until @p dir holds @p count records (at most 20 seconds), then a moment more
/// so that a record too many would show.
inline QList<QJsonObject> waitForRecords(const QString &dir, qsizetype count, const QString &prefix = QStringLiteral("exec-"))
{
    QElapsedTimer timer;
    timer.start();
    while (records(dir, prefix).size() < count && timer.elapsed() < 20000) {
        QThread::msleep(20);
    }
    QThread::msleep(count == 0 ? 500 : 150);
    return records(dir, prefix);
}

inline QStringList arguments(const QJsonObject &record)
{
    QStringList list;
    const QJsonArray array = record.value(QStringLiteral("arguments")).toArray();
    for (const QJsonValue &value : array) {
        list.append(value.toString());
    }
    return list;
}

/// Each record's arguments, in the order of the records.
inline QList<QStringList> vectors(const QList<QJsonObject> &list)
{
    QList<QStringList> result;
    for (const QJsonObject &record : list) {
        result.append(arguments(record));
    }
    return result;
}

/// The same vectors in a fixed order: processes started together may run in any order.
inline QList<QStringList> sortedVectors(QList<QStringList> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

/// Removes every record of @p dir.
inline void clearRecords(const QString &dir)
{
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
}

/**
 * A session bus of the test's own: dbus-daemon with a configuration that listens on a
 * socket in @p dir and activates only the services written into @p dir/services.
 * Stopped when the object goes; the applications it started end with it.
 */
class PrivateBus
{
public:
    explicit PrivateBus(const QString &dir)
        : m_dir(dir)
    {
    }
    ~PrivateBus() { stop(); }

    QString serviceDir() const { return m_dir + QStringLiteral("/services"); }
    QString address() const { return m_address; }

    /// A service file that starts the fake application as @p name.
    bool addFakeApplication(const QString &name) const
    {
        return MoxTest::writeFile(serviceDir() + QLatin1Char('/') + name + QStringLiteral(".service"),
                                  QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2 %1\n").arg(name, fakeApplicationPath()).toUtf8());
    }

    /// Starts the daemon with @p environment (the applications it starts inherit it).
    bool start(const QProcessEnvironment &environment, QString *error)
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            *error = QStringLiteral("dbus-daemon (package dbus) is not installed");
            return false;
        }
        QDir().mkpath(serviceDir());
        const QString config = m_dir + QStringLiteral("/bus.conf");
        const QString socket = m_dir + QStringLiteral("/socket");
        QFile::remove(socket);
        const QByteArray text = QStringLiteral(
                                    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                    "<busconfig>\n"
                                    "  <type>session</type>\n"
                                    "  <listen>unix:path=%1</listen>\n"
                                    "  <servicedir>%2</servicedir>\n"
                                    "  <policy context=\"default\">\n"
                                    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                    "    <allow eavesdrop=\"true\"/>\n"
                                    "    <allow own=\"*\"/>\n"
                                    "  </policy>\n"
                                    "</busconfig>\n")
                                    .arg(socket, serviceDir())
                                    .toUtf8();
        if (!MoxTest::writeFile(config, text)) {
            *error = QStringLiteral("cannot write ") + config;
            return false;
        }
        m_daemon = std::make_unique<QProcess>();
        m_daemon->setProcessEnvironment(environment);
        m_daemon->setProcessChannelMode(QProcess::SeparateChannels);
        m_daemon->start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_daemon->waitForStarted(10000)) {
            *error = QStringLiteral("dbus-daemon did not start: ") + m_daemon->errorString();
            return false;
        }
        QElapsedTimer timer;
        timer.start();
        while (!m_daemon->canReadLine() && timer.elapsed() < 10000 && m_daemon->state() == QProcess::Running) {
            m_daemon->waitForReadyRead(100);
        }
        m_address = QString::fromUtf8(m_daemon->readLine()).trimmed();
        if (m_address.isEmpty()) {
            *error = QStringLiteral("dbus-daemon gave no address: ") + QString::fromLocal8Bit(m_daemon->readAllStandardError());
            return false;
        }
        return true;
    }

    void stop()
    {
        if (m_daemon && m_daemon->state() != QProcess::NotRunning) {
            m_daemon->terminate();
            if (!m_daemon->waitForFinished(5000)) {
                m_daemon->kill();
                m_daemon->waitForFinished(5000);
            }
        }
        m_daemon.reset();
        m_address.clear();
    }

private:
    QString m_dir;
    QString m_address;
    std::unique_ptr<QProcess> m_daemon;
};

}

#endif
