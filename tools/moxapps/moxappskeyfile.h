#ifndef MOXAPPSKEYFILE_H
#define MOXAPPSKEYFILE_H

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace MoxApps
{

/// A key as written in a key file and the line it stands on (counted from 1).
struct KeyLine {
    QString value;
    int line = 0;
};

/**
 * A desktop or association file read line by line the way the registry's reader takes
 * it (spaces and tabs around "=" and the line do not count, "#" starts a comment, a
 * later line of a key in a group replaces an earlier one, a group named twice is one
 * group), keeping the line of every group header and key, so that an explanation can
 * point at them.
 */
class KeyFileLines
{
public:
    explicit KeyFileLines(const QString &path);

    QString path() const { return m_path; }
    /// Whether the file could be read; otherwise error() says why.
    bool isReadable() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    /// The first line whose bytes are not UTF-8 text, 0 when there is none: such a file is
    /// binary (or in another encoding), not a key file.
    int binaryLine() const { return m_binaryLine; }

    bool hasGroup(const QString &group) const { return m_groupLines.contains(group); }
    /// The line of the group's first header; 0 when the file has no such group.
    int groupLine(const QString &group) const { return m_groupLines.value(group); }
    /// The key's last line in the group.
    std::optional<KeyLine> entry(const QString &group, const QString &key) const;
    /// The keys of the group in the order they first appear.
    QStringList keys(const QString &group) const;

private:
    struct Group {
        QStringList order;
        QHash<QString, KeyLine> keys;
    };
    QString m_path;
    QString m_error;
    int m_binaryLine = 0;
    QHash<QString, int> m_groupLines;
    QHash<QString, Group> m_groups;
};

/// A boolean value as the registry reads one: true, 1, yes or on in any case.
bool isTrue(const QString &value);
/// The entries of a ";"-separated list value, without empty ones ("\;" is a ";" inside one).
QStringList listValue(const QString &value);

}

#endif
