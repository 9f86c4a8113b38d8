#ifndef MOXSERVICEACTION_P_H
#define MOXSERVICEACTION_P_H

#include "moxservice.h"
#include "moxserviceaction.h"
#include "moxserviceproperties_p.h"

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
    /// The data as set; unused while dataEncoded.
    QVariant data;
    /// The data of an action read from a desktop file: a map of the group's other keys,
    /// kept encoded (a build reads thousands and asks for none of them). Decoded on each
    /// call to data(), never in place: copies of an action are read on several threads.
    MoxServiceProperties encodedData;
    bool dataEncoded = false;
    bool noDisplay = false;
    MoxServicePtr service;

    /// What data() answers.
    QVariant dataVariant() const { return dataEncoded ? QVariant(encodedData.toMap()) : data; }
};

#endif
