// A D-Bus activatable application for the launching tests, started by a test's private
// bus from a service file: "moxfakeapplication BUS-NAME". It takes the name, answers
// the "org.freedesktop.Application" methods and writes each call down in
// "<MOX_RECORD_DIR>/dbus-<pid>-<n>.json": the method, its URIs, action and platform
// data, and its own process id. It ends when the bus goes away or after a quiet while.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>

#include <unistd.h>

namespace
{
const QString interfaceName = QStringLiteral("org.freedesktop.Application");

// Turns an a{sv} argument into a flat JSON object of strings. qdbus_cast demarshals the map, and a
// value still wrapped in QDBusVariant is unwrapped first because the wrapper has no string form. A
// value QVariant cannot convert to a string is recorded as an empty one.
QJsonObject platformData(const QVariant &value)
{
    QJsonObject object;
    const QVariantMap map = qdbus_cast<QVariantMap>(value);
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        QVariant inner = it.value();
        if (inner.canConvert<QDBusVariant>()) {
            inner = inner.value<QDBusVariant>().variant();
        }
        object.insert(it.key(), inner.toString());
    }
    return object;
}

class Application : public QDBusVirtualObject
{
public:
    QElapsedTimer quiet;

    QString introspect(const QString &) const override
    {
        return QStringLiteral("<interface name=\"org.freedesktop.Application\">"
                              "<method name=\"Activate\"><arg type=\"a{sv}\" direction=\"in\"/></method>"
                              "<method name=\"Open\"><arg type=\"as\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/></method>"
                              "<method name=\"ActivateAction\"><arg type=\"s\" direction=\"in\"/><arg type=\"av\" direction=\"in\"/>"
                              "<arg type=\"a{sv}\" direction=\"in\"/></method></interface>");
    }

    // Returning false leaves the message to QtDBus; true means a reply or an error has been sent
    // from here.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != interfaceName) {
            return false;
        }
        // Restarted before the arguments are checked, so a malformed call postpones the exit in
        // main() too.
        quiet.restart();
        const QVariantList arguments = message.arguments();
        QJsonObject record{{QStringLiteral("method"), message.member()},
                           {QStringLiteral("signature"), message.signature()},
                           {QStringLiteral("pid"), qint64(getpid())}};
        // A call must match in both name and argument count: Open with one argument ends in the
        // error branch. Argument types are not compared, but the received signature goes into the
        // record.
        if (message.member() == QLatin1String("Activate") && arguments.size() == 1) {
            record.insert(QStringLiteral("platformData"), platformData(arguments.at(0)));
        } else if (message.member() == QLatin1String("Open") && arguments.size() == 2) {
            record.insert(QStringLiteral("uris"), QJsonArray::fromStringList(arguments.at(0).toStringList()));
            record.insert(QStringLiteral("platformData"), platformData(arguments.at(1)));
        } else if (message.member() == QLatin1String("ActivateAction") && arguments.size() == 3) {
            record.insert(QStringLiteral("action"), arguments.at(0).toString());
            // Only the number of action parameters is kept, not their values.
            record.insert(QStringLiteral("parameters"), int(qdbus_cast<QVariantList>(arguments.at(1)).size()));
            record.insert(QStringLiteral("platformData"), platformData(arguments.at(2)));
        } else {
            // The error text is the signature that was received. Returning here leaves no record
            // and uses up no file number.
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), message.signature()));
            return true;
        }
        // Numbers the records within this process, starting at 1; with the pid in the name, two
        // instances do not collide. The second call to process 4321 gives dbus-4321-2.json.
        static int count = 0;
        const QString dir = qEnvironmentVariable("MOX_RECORD_DIR");
        if (!dir.isEmpty()) {
            // QSaveFile puts the file under its final name only on commit(), so a test watching
            // the directory never reads half a record. Writing precedes the reply, so a caller
            // that has its answer can already look for the file.
            QSaveFile file(QStringLiteral("%1/dbus-%2-%3.json").arg(dir).arg(getpid()).arg(++count));
            if (file.open(QIODevice::WriteOnly)) {
                file.write(QJsonDocument(record).toJson());
                file.commit();
            }
        }
        connection.send(message.createReply());
        return true;
    }
};
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        return 2;
    }
    const QString name = QString::fromLocal8Bit(argv[1]);
    // The object path follows from the bus name: "org.example.my-app" becomes
    // "/org/example/my_app", since a path element may not contain "-".
    QString path = QLatin1Char('/') + name;
    path.replace(QLatin1Char('.'), QLatin1Char('/')).replace(QLatin1Char('-'), QLatin1Char('_'));

    // A bus daemon sets this variable for services it activates; without it the session bus is
    // used.
    const QByteArray starter = qgetenv("DBUS_STARTER_ADDRESS");
    QDBusConnection bus = starter.isEmpty() ? QDBusConnection::sessionBus()
                                            : QDBusConnection::connectToBus(QString::fromLocal8Bit(starter), QStringLiteral("bus"));
    Application application;
    application.quiet.start();
    // The object is registered before the name is taken, because calls can arrive as soon as the
    // name is owned.
    if (!bus.isConnected() || !bus.registerVirtualObject(path, &application) || !bus.registerService(name)) {
        return 1;
    }
    QTimer watch;
    // Polled every 100 ms, so the process ends shortly after 20 seconds without a call.
    QObject::connect(&watch, &QTimer::timeout, &app, [&]() {
        if (!bus.isConnected() || application.quiet.elapsed() > 20000) {
            app.quit();
        }
    });
    watch.start(100);
    return app.exec();
}
