#ifndef MOXCADEXDICT_H
#define MOXCADEXDICT_H

#include "moxcadexentry.h"
#include "moxservice_export.h"

#include <QList>
#include <QString>

#include <memory>

class MoxCadexDictData;
class QDataStream;

/**
 * A hashed dictionary from string keys (storage ids, desktop names, paths, MIME type
 * names) to the record offsets of entries in the cache database.
 *
 * While the database is built, keys are collected with add() and written with save().
 * A dictionary opened from the database answers lookups with one seek and one read.
 *
 * A positive answer of find_string() (and a single-element answer of findMultiString())
 * is only a candidate: another key may hash to the same slot. The caller must read the
 * entry at that offset and compare the entry's own key with the one it looked up.
 *
 * Lookups move the position of the database stream, so a dictionary may only be used
 * by the thread that owns its database instance.
 */
class MOXSERVICE_EXPORT MoxCadexDict
{
public:
    /// An empty dictionary for building: no stream, no table.
    MoxCadexDict();
    /// Opens the dictionary saved at @p offset of @p stream (not owned). An implausible
    /// header flags the database as corrupt and leaves a dictionary that finds nothing.
    MoxCadexDict(QDataStream *stream, int offset);
    /// Frees the key records, releasing their entries.
    ~MoxCadexDict();

    /// Appends a key record; ignored when @p key is empty or @p entry is null.
    void add(const QString &key, const MoxCadexEntryPtr &entry);
    /// Removes the first key record equal to @p key, keeping the order of the others.
    void remove(const QString &key);
    /// Candidate record offset for @p key, or 0 when there is none.
    int find_string(const QString &key) const;
    /// Every record offset stored for @p key; empty when there is none.
    QList<int> findMultiString(const QString &key) const;
    /// Number of key records held in memory (0 for a dictionary read from the database).
    int count() const;
    /// Drops every key record; the dictionary then saves as an empty one.
    void clear();
    /// Writes the dictionary at the stream's position; every entry must be saved already.
    void save(QDataStream &stream);

    /// The private data, for the library's own classes and tests. Internal.
    MOXSERVICE_NO_EXPORT MoxCadexDictData *data() const { return d.get(); }

private:
    MoxCadexDict(const MoxCadexDict &) = delete;
    MoxCadexDict &operator=(const MoxCadexDict &) = delete;
    std::unique_ptr<MoxCadexDictData> d;
};

#endif
