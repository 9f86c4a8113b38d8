#ifndef MOXMENUTESTHELPERS_H
#define MOXMENUTESTHELPERS_H

// Shared by the menu tests: a builder stand-in that reads desktop files, fresh XDG
// trees per test, menu and desktop files written on the fly, a compact description of
// an evaluated menu tree, and capture of what the code prints to standard output.

#include "moxbuildcadexinterface_p.h"
#include "moxservice.h"
#include "moxtesthelpers.h"
#include "moxvfoldermenu_p.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace MoxMenuTest
{

/// Makes a service for every valid desktop file, as the builder does.
class FakeBuilder : public MoxBuildCadexInterface
{
public:
    MoxServicePtr createService(const QString &file) override
    {
        requested.append(file);
        MoxServicePtr service(new MoxService(file));
        return service->isValid() ? service : MoxServicePtr();
    }
    QStringList requested;
};

inline QString root()
{
    return MoxTest::rootPath();
}
using MoxTest::configDir;
using MoxTest::configHome;
using MoxTest::dataDir;
using MoxTest::dataHome;

/// Empties every XDG directory of the isolated environment, then copies @p fixture
/// (a tree below tests/data mirroring the isolation root) into it, when given.
inline bool resetTree(const QString &fixture = QString())
{
    for (const QString &dir : {configHome(), configDir(), dataHome(), dataDir(1), dataDir(2), root() + QStringLiteral("/cache-home")}) {
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
    }
    return fixture.isEmpty() || MoxTest::copyFixture(fixture, root());
}

/// A menu file below the system menu directory (config-dirs/1/menus).
inline bool writeMenu(const QString &relPath, const QByteArray &body)
{
    return MoxTest::writeFile(configDir() + QStringLiteral("/menus/") + relPath, body);
}

/// A whole menu document around @p inner, as distributions write it.
inline QByteArray menuDocument(const QByteArray &inner)
{
    return QByteArrayLiteral("<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
                             "<Menu>\n<Name>Applications</Name>\n")
        + inner + QByteArrayLiteral("\n</Menu>\n");
}

/// An application desktop file @p name in @p dir.
inline bool writeApp(const QString &dir, const QString &name, const QString &categories, const QByteArray &extra = QByteArray())
{
    QByteArray body = "[Desktop Entry]\nType=Application\nName=" + QFileInfo(name).completeBaseName().toUtf8() + "\nExec=true\n";
    if (!categories.isEmpty()) {
        body += "Categories=" + categories.toUtf8() + "\n";
    }
    body += extra;
    return MoxTest::writeFile(dir + QLatin1Char('/') + name, body);
}

/// A service read from a desktop file written in the first data directory, with its
/// file name as menu id.
inline MoxServicePtr makeService(const QString &name, const QByteArray &extra = QByteArray())
{
    const QString dir = dataDir(1) + QStringLiteral("/applications");
    writeApp(dir, name, QStringLiteral("Utility;"), extra);
    MoxServicePtr service(new MoxService(dir + QLatin1Char('/') + name));
    service->setMenuId(name);
    return service;
}

/**
 * "Name!@file.directory[id,id]{Sub[...],...}" with the menu ids sorted; "!" marks a deleted
 * menu, "@" names the menu's directory file.
 * Only what the tests compare: names, applications, shape.
 */
inline QString describe(const MoxMenuNode *node)
{
    QStringList ids = node->includedApps.keys();
    std::sort(ids.begin(), ids.end());
    QString text = node->menuName + (node->deleted ? QStringLiteral("!") : QString());
    if (!node->directoryPath.isEmpty()) {
        text += QLatin1Char('@') + QFileInfo(node->directoryPath).fileName();
    }
    text += QLatin1Char('[') + ids.join(QLatin1Char(',')) + QLatin1Char(']');
    if (!node->subNodes.isEmpty()) {
        QStringList subs;
        for (const MoxMenuNode *sub : node->subNodes) {
            subs.append(describe(sub));
        }
        text += QLatin1Char('{') + subs.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    return text;
}

inline const MoxMenuNode *findNode(const MoxMenuNode *node, const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const MoxMenuNode *next = nullptr;
        for (const MoxMenuNode *sub : node->subNodes) {
            if (sub->menuName == part) {
                next = sub;
                break;
            }
        }
        if (!next) {
            return nullptr;
        }
        node = next;
    }
    return node;
}

/// Collects what is printed to standard output between construction and text().
class StdoutCapture
{
public:
    StdoutCapture()
    {
        file.open();
        fflush(stdout);
        saved = dup(fileno(stdout));
        dup2(file.handle(), fileno(stdout));
    }
    ~StdoutCapture()
    {
        restore();
    }
    QString text()
    {
        restore();
        file.seek(0);
        return QString::fromLocal8Bit(file.readAll());
    }

private:
    void restore()
    {
        if (saved >= 0) {
            fflush(stdout);
            dup2(saved, fileno(stdout));
            close(saved);
            saved = -1;
        }
    }
    QTemporaryFile file;
    int saved = -1;
};

} // namespace MoxMenuTest

#endif
