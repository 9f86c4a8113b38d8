// A program outside the project, built against the installed package: the example of
// the README, run in a private XDG tree that holds one application and one menu.
#include <moxapplicationtrader.h>
#include <moxcadexentry.h>
#include <moxservice.h>
#include <moxservicegroup.h>

#include <QCoreApplication>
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

    // The checks of the test that runs this program.
    const MoxCadexEntryPtr bare(new MoxCadexEntry);
    const bool ok = viewer && viewer->exec() == QLatin1String("example-viewer %U") && offers.size() == 1
        && offers.first()->storageId() == QLatin1String("org.example.Viewer.desktop") && preferred
        && preferred->desktopEntryName() == QLatin1String("org.example.Viewer")
        && menu == QStringList{QStringLiteral("Example Viewer")} && bare->isSeparator() && !bare->isValid();
    out << (ok ? "consumer ok" : "consumer: unexpected answers") << '\n';
    return ok ? 0 : 1;
}
