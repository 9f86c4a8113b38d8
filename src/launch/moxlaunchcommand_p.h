/*
 * Holds the data behind a launch command and a launch result. The accessors of the public classes
 * read these fields, and code that builds them writes through the static get() functions.
 */
#ifndef MOXLAUNCHCOMMAND_P_H
#define MOXLAUNCHCOMMAND_P_H

#include "moxlaunchcommand.h"
#include "moxlaunchresult.h"

#include <QSharedData>

class MoxLaunchCommandPrivate : public QSharedData
{
public:
    MoxLaunchCommand::Kind kind = MoxLaunchCommand::Process;
    MoxServicePtr service;
    QString actionName;
    QList<QUrl> urls;

    QString program;
    QStringList arguments;
    QString workingDirectory;
    QString terminal;
    QStringList environment;

    QString busName;
    QString objectPath;
    QString method;
    QVariantMap platformData;

    bool started = false;
    /* Zero means no process is known; MoxLaunchResult::processIds() leaves such commands out. */
    qint64 processId = 0;
    QString error;

    static MoxLaunchCommandPrivate *get(MoxLaunchCommand &command) { return command.d.data(); }
};

class MoxLaunchResultPrivate : public QSharedData
{
public:
    bool dryRun = false;
    QStringList errors;
    QList<MoxLaunchCommand> commands;
    QList<QUrl> skipped;

    static MoxLaunchResultPrivate *get(MoxLaunchResult &result) { return result.d.data(); }
};

#endif
