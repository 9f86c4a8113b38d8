#ifndef MOXSERVICEACTION_P_H
#define MOXSERVICEACTION_P_H

#include "moxservice.h"
#include "moxserviceaction.h"

#include <QSharedData>
#include <QString>
#include <QVariant>

class MoxServiceActionPrivate : public QSharedData
{
public:
    MoxServiceActionPrivate() = default;
    MoxServiceActionPrivate(const QString &name, const QString &text, const QString &icon, const QString &exec, bool noDisplay,
                            const MoxServicePtr &service)
        : name(name)
        , text(text)
        , icon(icon)
        , exec(exec)
        , noDisplay(noDisplay)
        , service(service)
    {
    }

    QString name;
    QString text;
    QString icon;
    QString exec;
    QVariant data;
    bool noDisplay = false;
    MoxServicePtr service;
};

#endif
