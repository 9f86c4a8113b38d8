#ifndef MOXAPPSCOMMANDS_H
#define MOXAPPSCOMMANDS_H

#include "moxappsregistry.h"

#include <QString>
#include <QStringList>

// The subcommands. Each answers from the calling thread's database (which the library
// builds when it is missing or outdated), prints its result and returns the exit status.
namespace MoxApps
{

struct Options {
    bool json = false;
    bool all = false;
    bool full = false;
    /// menu: the stored structure instead of what a menu client shows.
    bool raw = false;
    QString category;
    /// launch: the desktop action to start instead of the main command.
    QString action;
    /// launch, open: show what would start, start nothing.
    bool dryRun = false;
    /// The database's files (databaseStamps()) as they were when the program started, to
    /// tell whether the one read was current.
    QList<FileStamp> databaseAtStart;
};

int runMime(const Options &options, const QString &mimeType);
int runDefault(const Options &options, const QString &mimeType);
int runSetDefault(const Options &options, const QString &mimeType, const QString &application);
int runShow(const Options &options, const QString &id);
int runList(const Options &options);
int runSearch(const Options &options, const QString &text);
int runMenu(const Options &options, const QString &path);
int runRebuild(const Options &options);
int runStatus(const Options &options);
int runLaunch(const Options &options, const QString &application, const QStringList &arguments);
int runOpen(const Options &options, const QStringList &arguments);
int runType(const Options &options, const QStringList &arguments);

}

#endif
