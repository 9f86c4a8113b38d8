/*
 * Parses a desktop-style key file in one pass inside the constructor and remembers the line on
 * which each group header and key stood. Later queries only look into the hashes filled there and
 * do not touch the file again. Lines that do not parse are skipped silently; a failed open or an
 * oversized file sets the error text and leaves the groups empty. Two free functions turn raw
 * values into a boolean or a list.
 */
#include "moxappskeyfile.h"

#include <QFile>
#include <QStringDecoder>

namespace MoxApps
{

namespace
{
// A key file larger than this is not one a person or a package wrote; it is not read.
constexpr qint64 maxKeyFileSize = 4 * 1024 * 1024;

// The result is a view into the caller's text, valid only while that text lives; callers copy it
// with toString() before keeping it.
QStringView trimmedBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == QLatin1Char(' ') || text[begin] == QLatin1Char('\t'))) {
        ++begin;
    }
    while (end > begin && (text[end - 1] == QLatin1Char(' ') || text[end - 1] == QLatin1Char('\t'))) {
        --end;
    }
    return text.mid(begin, end - begin);
}
}

KeyFileLines::KeyFileLines(const QString &path)
    : m_path(path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = file.errorString();
        return;
    }
    if (file.size() > maxKeyFileSize) {
        m_error = QStringLiteral("larger than %1 bytes").arg(maxKeyFileSize);
        return;
    }
    // The read has its own bound because size() can be 0 for special files or outdated by now.
    const QByteArray bytes = file.read(maxKeyFileSize + 1);
    const QList<QByteArray> lines = bytes.split('\n');
    Group *current = nullptr;
    bool inBrokenGroup = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int lineNumber = int(i + 1);
        const QByteArray &raw = lines.at(i);
        // As the registry judges it: a desktop entry is UTF-8 text.
        if (m_binaryLine == 0) {
            // A fresh stateless decoder for each line makes a sequence cut off at the line's end
            // count as an error here instead of carrying over.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
            const QString decoded = decoder.decode(raw);
            if (decoder.hasError()) {
                m_binaryLine = lineNumber;
            }
        }
        QString text = QString::fromUtf8(raw);
        if (text.endsWith(QLatin1Char('\r'))) {
            text.chop(1);
        }
        const QStringView line = trimmedBlanks(text);
        if (line.isEmpty() || line.front() == QLatin1Char('#')) {
            continue;
        }
        if (line.front() == QLatin1Char('[')) {
            // "[x]" is the shortest header accepted. After a broken one, keys are dropped until
            // the next good header, so they do not land in the group before it.
            inBrokenGroup = line.size() < 3 || line.back() != QLatin1Char(']');
            if (inBrokenGroup) {
                continue;
            }
            const QString name = line.mid(1, line.size() - 2).toString();
            if (!m_groupLines.contains(name)) {
                m_groupLines.insert(name, lineNumber);
            }
            // Inserting into the hash may move its entries, but the pointer is taken anew at the
            // only place that inserts.
            current = &m_groups[name];
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!current || inBrokenGroup || equals <= 0) {
            continue;
        }
        const QString key = trimmedBlanks(line.left(equals)).toString();
        if (key.isEmpty()) {
            continue;
        }
        if (!current->keys.contains(key)) {
            current->order.append(key);
        }
        current->keys.insert(key, KeyLine{trimmedBlanks(line.mid(equals + 1)).toString(), lineNumber});
    }
}

std::optional<KeyLine> KeyFileLines::entry(const QString &group, const QString &key) const
{
    const auto g = m_groups.constFind(group);
    if (g == m_groups.cend()) {
        return std::nullopt;
    }
    const auto k = g->keys.constFind(key);
    if (k == g->keys.cend()) {
        return std::nullopt;
    }
    return *k;
}

QStringList KeyFileLines::keys(const QString &group) const
{
    return m_groups.value(group).order;
}

bool isTrue(const QString &value)
{
    const QString v = value.trimmed().toLower();
    return v == QLatin1String("true") || v == QLatin1String("1") || v == QLatin1String("yes") || v == QLatin1String("on");
}

QStringList listValue(const QString &value)
{
    QStringList list;
    QString current;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // "a\;b;c;;" gives "a;b" and "c". A backslash before anything else stays in the entry.
        if (c == QLatin1Char('\\') && i + 1 < value.size() && value.at(i + 1) == QLatin1Char(';')) {
            current += QLatin1Char(';');
            ++i;
        } else if (c == QLatin1Char(';')) {
            if (!current.trimmed().isEmpty()) {
                list.append(current.trimmed());
            }
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.trimmed().isEmpty()) {
        list.append(current.trimmed());
    }
    return list;
}

}
