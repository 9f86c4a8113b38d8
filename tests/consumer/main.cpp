// A program outside the project, built against the installed package: the example of
// the README, run in a private XDG tree that holds one application and one menu, with a
// stand-in for the application's program first in PATH.
#include <moxapplicationlauncher.h>
#include <moxapplicationtrader.h>
#include <moxcadexentry.h>
#include <moxservice.h>
#include <moxservicegroup.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);

    // One application by its desktop file name.
    const MoxServicePtr viewer = MoxService::serviceByDesktopName(QStringLiteral("org.example.Viewer"));
    if (viewer) {
        out << viewer->name() << ": " << viewer->exec() << '\n';
    }

    // What opens a text file, best first, and the one to use.
    const QList<MoxServicePtr> offers = MoxApplicationTrader::queryByMimeType(QStringLiteral("text/plain"));
    for (const MoxServicePtr &service : offers) {
        out << "opens text/plain: " << service->name() << " (" << service->storageId() << ")\n";
    }
    const MoxServicePtr preferred = MoxApplicationTrader::preferredService(QStringLiteral("text/plain"));

    // The top of the application menu in layout order, hidden entries left out.
    QStringList menu;
    if (const MoxServiceGroupPtr root = MoxServiceGroup::root()) {
        for (const MoxCadexEntryPtr &entry : root->entries(true, true, true, false)) {
            if (entry->isSeparator()) {
                menu << QStringLiteral("----");
            } else if (entry->isType(TypeServiceGroup)) {
                menu << static_cast<MoxServiceGroup *>(entry.data())->caption() + QLatin1Char('/');
            } else {
                menu << entry->name();
            }
        }
    }
    out << "menu: " << menu.join(QStringLiteral(", ")) << '\n';

    // Start the viewer with a file, detached.
    const QString notesPath = QDir::homePath() + QStringLiteral("/notes.txt");
    QFile notesFile(notesPath);
    if (!notesFile.open(QIODevice::WriteOnly) || notesFile.write("notes\n") != 6) {
        out << "consumer: cannot write " << notesPath << '\n';
        return 1;
    }
    notesFile.close();
    const QUrl notes = QUrl::fromLocalFile(notesPath);
    MoxLaunchResult started;
    if (viewer) {
        started = MoxApplicationLauncher(viewer).launch({notes});
        if (started.isOk()) {
            out << "started process " << started.processIds().value(0) << '\n';
        } else {
            out << "not started: " << started.errorString() << '\n';
        }
    }

    // Open files and URLs with their preferred applications; a dry run starts nothing.
    MoxApplicationLauncher opener;
    opener.setDryRun(true);
    const MoxLaunchResult plan = opener.open({notes, QUrl(QStringLiteral("https://example.org/"))});
    for (const MoxLaunchCommand &command : plan.commands()) {
        out << command.service()->name() << " would run: " << command.arguments().join(QLatin1Char(' ')) << '\n';
    }
    if (!plan.isOk()) {
        out << "cannot open: " << plan.errorString() << '\n';
    }

    // The checks of the test that runs this program.
    const MoxCadexEntryPtr bare(new MoxCadexEntry);
    const bool ok = viewer && viewer->exec() == QLatin1String("example-viewer %U") && offers.size() == 1
        && offers.first()->storageId() == QLatin1String("org.example.Viewer.desktop") && preferred
        && preferred->desktopEntryName() == QLatin1String("org.example.Viewer")
        && menu == QStringList{QStringLiteral("Example Viewer")} && bare->isSeparator() && !bare->isValid() && started.isOk()
        && started.processIds().size() == 1 && started.processIds().first() > 0 && plan.isOk() && plan.isDryRun()
        && plan.commands().size() == 1
        && plan.commands().first().arguments()
            == QStringList{QStringLiteral("example-viewer"), notes.toString(QUrl::FullyEncoded), QStringLiteral("https://example.org/")};
    out << (ok ? "consumer ok" : "consumer: unexpected answers") << '\n';
    return ok ? 0 : 1;
}
