#ifndef MOXASSOCIATIONREADER_P_H
#define MOXASSOCIATIONREADER_P_H

#include <QHash>
#include <QString>
#include <QStringList>

class MoxConfigGroup;
class MoxOfferTable;
class MoxServiceFactory;

/**
 * Applies the MIME association files ("mimeapps.list" and the desktop-specific
 * "<desktop>-mimeapps.list") to the offer table of a build: adds associations, removes
 * them, and gives default applications high preferences. The most important file is
 * applied last with the highest base preference, so it wins.
 */
class MoxAssociationReader
{
public:
    /// @p factory resolves storage ids (the building service factory, after indexing);
    /// @p mixedCase (not owned, may be null) lets keys name the MIME database's types
    /// that it spells with capitals in any case (MoxMimeNames::mixedCaseNames()).
    MoxAssociationReader(MoxOfferTable &table, MoxServiceFactory *factory, const QHash<QString, QString> *mixedCase = nullptr);

    /// Applies every association file, least important first.
    void readAll();
    /// Applies one file; only "mimeapps.list" files add and remove associations, every
    /// file contributes its "Default Applications".
    void readFile(const QString &path, int basePreference);
    /// Adds the services of every key of @p group, the first with @p startPreference,
    /// each further one with one less.
    void applyAddedGroup(const MoxConfigGroup &group, const QString &path, int startPreference);
    /// Withdraws the services of every key of @p group, under the key as written.
    void applyRemovedGroup(const MoxConfigGroup &group);

    /// The existing association files, most important first: per configuration and then
    /// applications directory, the desktop-specific files before "mimeapps.list".
    static QStringList associationFiles();

private:
    MoxOfferTable &m_table;
    MoxServiceFactory *m_factory;
    const QHash<QString, QString> *m_mixedCase;
};

#endif
