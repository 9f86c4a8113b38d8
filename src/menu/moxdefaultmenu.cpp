#include "moxdefaultmenu_p.h"

#include <QFileInfo>

QByteArray moxDefaultMenuDocument()
{
    return QByteArrayLiteral(
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\" \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
        "<Menu>\n"
        "  <Name>Applications</Name>\n"
        "  <Directory>Applications.directory</Directory>\n"
        "  <DefaultAppDirs/>\n"
        "  <DefaultDirectoryDirs/>\n"
        "  <MergeDir>applications-merged</MergeDir>\n"
        "  <LegacyDir>/usr/share/applnk</LegacyDir>\n"
        "  <DefaultLayout>\n"
        "    <Merge type=\"menus\"/>\n"
        "    <Merge type=\"files\"/>\n"
        "    <Separator/>\n"
        "    <Menuname>More</Menuname>\n"
        "  </DefaultLayout>\n"
        "</Menu>\n");
}

namespace
{
struct BuiltInMenu {
    /// The menu's name, which is also its caption when no ".directory" file is found.
    const char *name;
    /// The "Include" rule, indented for its place in the document.
    const char *rule;
    /// The ".directory" file names distributions install for this menu, best first.
    const char *directoryFiles[4];
};

// The main categories of the menu standard, each under the caption the desktops' own
// menus give it. An application that names a more specific main category as well
// (Science beside Education, Settings beside System, System beside Utility) is shown
// in that menu only, as those desktops do.
const BuiltInMenu builtInMenus[] = {
    {"Accessories",
     "      <And><Category>Utility</Category><Not><Category>System</Category></Not></And>\n",
     {"Utility.directory", "xfce-accessories.directory", "lxde-utility.directory", nullptr}},
    {"Development",
     "      <Category>Development</Category>\n",
     {"Development.directory", "xfce-development.directory", "lxde-development.directory", nullptr}},
    {"Education",
     "      <And><Category>Education</Category><Not><Category>Science</Category></Not></And>\n",
     {"Education.directory", "xfce-education.directory", "lxde-education.directory", nullptr}},
    {"Games", "      <Category>Game</Category>\n", {"Game.directory", "xfce-games.directory", "lxde-game.directory", nullptr}},
    {"Graphics",
     "      <Category>Graphics</Category>\n",
     {"Graphics.directory", "xfce-graphics.directory", "lxde-graphics.directory", nullptr}},
    {"Internet", "      <Category>Network</Category>\n", {"Network.directory", "xfce-network.directory", "lxde-network.directory", nullptr}},
    {"Multimedia",
     "      <Category>AudioVideo</Category>\n",
     {"AudioVideo.directory", "xfce-multimedia.directory", "lxde-audio-video.directory", nullptr}},
    {"Office", "      <Category>Office</Category>\n", {"Office.directory", "xfce-office.directory", "lxde-office.directory", nullptr}},
    {"Science",
     "      <Category>Science</Category>\n",
     {"GnomeScience.directory", "xfce-science.directory", "lxde-science-math.directory", nullptr}},
    {"Settings",
     "      <Category>Settings</Category>\n",
     {"Settings.directory", "xfce-settings.directory", "lxde-settings.directory", nullptr}},
    {"System",
     "      <And><Category>System</Category><Not><Category>Settings</Category></Not></And>\n",
     {"System-Tools.directory", "xfce-system.directory", "lxde-system-tools.directory", nullptr}},
};

const char *const rootDirectoryFiles[] = {"X-GNOME-Menu-Applications.directory", "lxde-menu-applications.directory", nullptr};
const char *const otherDirectoryFiles[] = {"X-GNOME-Other.directory", "xfce-other.directory", "lxde-other.directory", nullptr};

// The first of @p names that is a file in one of @p dirs; empty when none is.
QByteArray firstInstalled(const char *const *names, const QStringList &dirs)
{
    for (; *names; ++names) {
        const QString name = QString::fromLatin1(*names);
        for (const QString &dir : dirs) {
            if (QFileInfo(dir + QLatin1Char('/') + name).isFile()) {
                return QByteArray(*names);
            }
        }
    }
    return QByteArray();
}

QByteArray directoryElement(const char *const *names, const QStringList &dirs, const char *indent)
{
    const QByteArray name = firstInstalled(names, dirs);
    if (name.isEmpty()) {
        return QByteArray();
    }
    return QByteArray(indent) + "<Directory>" + name + "</Directory>\n";
}
}

QByteArray moxBuiltInMenuDocument(const QStringList &directoryDirs)
{
    QByteArray document =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\" \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
        "<Menu>\n"
        "  <Name>Applications</Name>\n";
    document += directoryElement(rootDirectoryFiles, directoryDirs, "  ");
    document +=
        "  <DefaultAppDirs/>\n"
        "  <DefaultDirectoryDirs/>\n"
        "  <DefaultMergeDirs/>\n"
        "  <LegacyDir>/usr/share/applnk</LegacyDir>\n"
        "  <Layout>\n"
        "    <Merge type=\"menus\"/>\n"
        "    <Menuname>Other</Menuname>\n"
        "    <Merge type=\"files\"/>\n"
        "  </Layout>\n";
    for (const BuiltInMenu &menu : builtInMenus) {
        document += QByteArray("  <Menu>\n    <Name>") + menu.name + "</Name>\n";
        document += directoryElement(menu.directoryFiles, directoryDirs, "    ");
        document += QByteArray("    <Include>\n") + menu.rule + "    </Include>\n  </Menu>\n";
    }
    document += "  <Menu>\n    <Name>Other</Name>\n";
    document += directoryElement(otherDirectoryFiles, directoryDirs, "    ");
    document += "    <OnlyUnallocated/>\n    <Include><All/></Include>\n  </Menu>\n</Menu>\n";
    return document;
}
