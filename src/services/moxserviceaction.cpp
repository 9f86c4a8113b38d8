/*
 * Holds one action as a handle on a counted private object and moves it to and from a QDataStream.
 * The attached data has two forms, a plain variant or an encoded map, and dataEncoded tells which
 * one counts, so reading goes through dataVariant() or checks that flag. The service is not part
 * of the stream: an action read back has to be given one with attachService().
 */
#include "moxserviceaction.h"
#include "moxserviceaction_p.h"

#include "moxcadexmemoryreader_p.h"
#include "moxconfiggroup_p.h"
#include "moxservice.h"

#include <QDataStream>

MoxServiceAction::MoxServiceAction()
    : d(new MoxServiceActionPrivate)
{
}

MoxServiceAction::MoxServiceAction(const QString &name, const QString &text, const QString &icon, const QString &exec,
                                   bool noDisplay, const MoxServicePtr &service)
    : d(new MoxServiceActionPrivate(name, text, icon, exec, noDisplay, service))
{
}

MoxServiceAction::MoxServiceAction(const MoxServiceAction &other) = default;
MoxServiceAction::MoxServiceAction(MoxServiceAction &&other) noexcept = default;
MoxServiceAction &MoxServiceAction::operator=(const MoxServiceAction &other) = default;
MoxServiceAction &MoxServiceAction::operator=(MoxServiceAction &&other) noexcept = default;
MoxServiceAction::~MoxServiceAction() = default;

QVariant MoxServiceAction::data() const
{
    return d->dataVariant();
}

void MoxServiceAction::setData(const QVariant &userData)
{
    d->data = userData;
    // Clearing the flag is what makes data() and property() turn to the new variant; while it is
    // set they answer from the encoded map.
    d->encodedData = MoxServiceProperties();
    d->dataEncoded = false;
}

QString MoxServiceAction::name() const
{
    return d->name;
}

QString MoxServiceAction::text() const
{
    return d->text;
}

QString MoxServiceAction::icon() const
{
    return d->icon;
}

QString MoxServiceAction::exec() const
{
    return d->exec;
}

bool MoxServiceAction::noDisplay() const
{
    return d->noDisplay;
}

bool MoxServiceAction::isSeparator() const
{
    return d->name == QLatin1String("_SEPARATOR_");
}

MoxServicePtr MoxServiceAction::service() const
{
    return d->service;
}

void MoxServiceAction::attachService(const MoxServicePtr &service)
{
    d->service = service;
}

QVariant MoxServiceAction::property(const QString &name, QMetaType::Type type) const
{
    QVariant value;
    // The encoded form is asked for the one key without building the whole map. Plain data that
    // does not convert to a map gives an empty one, so no name is found in it.
    if (d->dataEncoded) {
        value = d->encodedData.value(name);
    } else {
        value = d->data.toMap().value(name);
    }
    if (!value.isValid()) {
        return QVariant();
    }
    if (type == QMetaType::QString) {
        return value;
    }
    // Other types are parsed from text as a config entry would be: a stored "true" asked for as
    // Bool goes in as the bytes of true.
    return MoxConfigGroup::convertToQVariant(name.toUtf8().constData(), value.toString().toUtf8(), QVariant(QMetaType(type)));
}

QDataStream &operator<<(QDataStream &stream, const MoxServiceAction &action)
{
    const MoxServiceActionPrivate *d = action.d.constData();
    // The order has to match operator>>. Encoded data is written out as an ordinary map, so the
    // reader needs to know only one form.
    stream << d->name << d->text << d->icon << d->exec << d->dataVariant() << d->noDisplay;
    return stream;
}

QDataStream &operator>>(QDataStream &stream, MoxServiceAction &action)
{
    MoxServiceActionPrivate *d = action.d.data();
    // The data comes from the database file: a corrupt list count inside it must not
    // reserve memory it does not have.
    MoxCadexMemoryReader::readFrom(stream, [d](MoxCadexMemoryReader &r) {
        d->name = r.string();
        d->text = r.string();
        d->icon = r.string();
        d->exec = r.string();
        d->data = r.variant();
        // The stream held a plain variant. If the action had encoded data before, leaving the flag
        // set would keep the old map in use.
        d->encodedData = MoxServiceProperties();
        d->dataEncoded = false;
        d->noDisplay = r.i8() != 0;
    });
    return stream;
}
