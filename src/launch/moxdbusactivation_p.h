#ifndef MOXDBUSACTIVATION_P_H
#define MOXDBUSACTIVATION_P_H

#include <QProcessEnvironment>
#include <QString>
#include <QVariantList>

/**
 * Calls of the "org.freedesktop.Application" interface on the session bus, for
 * applications that the bus starts (DBusActivatable).
 *
 * Each launch opens its own connection to the bus address of the launcher's
 * environment and closes it afterwards, so that the address in effect is the one the
 * application would be given, not whatever the process connected to first.
 */
namespace MoxDBusActivation
{
/// The session bus address of @p environment: DBUS_SESSION_BUS_ADDRESS, else the
/// "bus" socket in XDG_RUNTIME_DIR when it exists; empty when there is none.
QString sessionBusAddress(const QProcessEnvironment &environment);

/// Whether @p name is a well-known bus name (dotted elements of letters, digits, '_'
/// and '-', none starting with a digit).
bool isBusName(const QString &name);

/// The object path of the application @p busName: "org.example.App-Two" is
/// "/org/example/App_Two".
QString objectPath(const QString &busName);

/// A private connection to one bus, closed when the object goes.
class Bus
{
public:
    explicit Bus(const QString &address);
    ~Bus();
    Bus(const Bus &) = delete;
    Bus &operator=(const Bus &) = delete;

    bool isConnected() const { return m_connected; }
    /// Why the connection failed; empty when it did not.
    QString errorString() const { return m_error; }

    struct Answer {
        bool ok = false;
        QString error;
        /// The process that answered; 0 when the bus does not say.
        qint64 processId = 0;
    };
    /// Calls @p method of the application interface and waits for the answer; the bus
    /// starts the application when it does not run yet.
    Answer call(const QString &busName, const QString &path, const QString &method, const QVariantList &arguments);

private:
    QString m_name;
    bool m_connected = false;
    QString m_error;
};
}

#endif
