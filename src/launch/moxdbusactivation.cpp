/*
 * Finds the session bus, checks and converts application ids, and calls the application interface
 * over a private connection. Qt keeps that connection under the name in m_name: the constructor
 * registers it, call() fetches it by name and the destructor removes it. Failures are reported as
 * text in m_error or in the Answer.
 */
#include "moxdbusactivation_p.h"

#include <QAtomicInt>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFileInfo>

namespace
{
const QString applicationInterface = QStringLiteral("org.freedesktop.Application");
// An application started by the bus answers once it is up; a slow start still fits.
constexpr int callTimeoutMs = 25000;

// Qt hands back an existing connection when a name is used twice, so each Bus needs a number of
// its own; the counter is atomic for launches from several threads.
QAtomicInt connectionCount;
}

QString MoxDBusActivation::sessionBusAddress(const QProcessEnvironment &environment)
{
    const QString address = environment.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (!address.isEmpty()) {
        return address;
    }
    const QString runtimeDir = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!runtimeDir.isEmpty()) {
        const QString socket = runtimeDir + QStringLiteral("/bus");
        const QFileInfo info(socket);
        // Neither a directory nor a regular file passes as the socket. With
        // XDG_RUNTIME_DIR=/run/user/1000 the address is "unix:path=/run/user/1000/bus".
        if (info.exists() && !info.isDir() && !info.isFile()) {
            return QStringLiteral("unix:path=") + socket;
        }
    }
    return QString();
}

bool MoxDBusActivation::isBusName(const QString &name)
{
    // 255 is the length limit the D-Bus specification sets for names.
    if (name.isEmpty() || name.size() > 255) {
        return false;
    }
    const QStringList elements = name.split(QLatin1Char('.'));
    if (elements.size() < 2) {
        return false;
    }
    for (const QString &element : elements) {
        // Refuses "org..App" for its empty element and "org.7zip.App" for the leading digit.
        if (element.isEmpty() || element.at(0).isDigit()) {
            return false;
        }
        for (const QChar c : element) {
            const char16_t u = c.unicode();
            const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
            if (!ok) {
                return false;
            }
        }
    }
    return true;
}

QString MoxDBusActivation::objectPath(const QString &busName)
{
    // Object paths allow no '-', hence the underscore. The name is expected to have passed
    // isBusName().
    QString path = QLatin1Char('/') + busName;
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    path.replace(QLatin1Char('-'), QLatin1Char('_'));
    return path;
}

MoxDBusActivation::Bus::Bus(const QString &address)
    : m_name(QStringLiteral("moxservice-launch-%1").arg(connectionCount.fetchAndAddRelaxed(1)))
{
    if (address.isEmpty()) {
        m_error = QStringLiteral("no session bus address is set");
        return;
    }
    const QDBusConnection connection = QDBusConnection::connectToBus(address, m_name);
    m_connected = connection.isConnected();
    if (!m_connected) {
        const QDBusError error = connection.lastError();
        m_error = error.message().isEmpty() ? QStringLiteral("cannot connect to %1").arg(address) : error.message();
    }
}

MoxDBusActivation::Bus::~Bus()
{
    // Also runs when no connection was opened; the name is then unknown to Qt and there is nothing
    // to remove.
    QDBusConnection::disconnectFromBus(m_name);
}

MoxDBusActivation::Bus::Answer MoxDBusActivation::Bus::call(const QString &busName, const QString &path, const QString &method,
                                                           const QVariantList &arguments)
{
    Answer answer;
    QDBusConnection connection(m_name);
    // The second test catches a connection lost since the constructor ran; m_error is empty then,
    // so a general text is used.
    if (!m_connected || !connection.isConnected()) {
        answer.error = m_error.isEmpty() ? QStringLiteral("not connected to the session bus") : m_error;
        return answer;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(busName, path, applicationInterface, method);
    message.setArguments(arguments);
    message.setAutoStartService(true);
    const QDBusMessage reply = connection.call(message, QDBus::Block, callTimeoutMs);
    // Error replies and timeouts both end here, each with an error name, a message or both.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        answer.error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
        if (answer.error.isEmpty()) {
            answer.error = QStringLiteral("no answer");
        }
        return answer;
    }
    answer.ok = true;
    // The answer comes from the application's own connection; the bus knows its process.
    if (QDBusConnectionInterface *bus = connection.interface(); bus && !reply.service().isEmpty()) {
        // A failed query leaves processId at 0 but the answer stays ok, since the application did
        // reply.
        const QDBusReply<uint> pid = bus->servicePid(reply.service());
        if (pid.isValid()) {
            answer.processId = pid.value();
        }
    }
    return answer;
}
