/*
 * Shapes text for a terminal and writes it, along with JSON answers and errors. Control characters
 * are escaped before widths are measured, so columns match what is shown. The print functions all
 * end in one write function, which sends bytes out at once or, while holding is on, queues them in
 * a state shared by the whole process. That queue covers standard output and standard error
 * together.
 */
#include "moxappsoutput.h"

#include "moxappstextwidth.h"

#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace MoxApps
{

QString printable(const QString &text, bool keepLineBreaks)
{
    const auto isControl = [&](char16_t c) {
        // The second range covers DEL and the C1 controls, some of which, such as 0x9b, can start
        // a terminal sequence on their own.
        return (c < 0x20 && !(keepLineBreaks && c == u'\n')) || (c >= 0x7f && c <= 0x9f);
    };
    const auto first = std::find_if(text.cbegin(), text.cend(), [&](QChar c) {
        return isControl(c.unicode());
    });
    // Text without control characters, the usual case, is returned without building a new string.
    if (first == text.cend()) {
        return text;
    }
    QString out = text.left(first - text.cbegin());
    out.reserve(text.size() + 8);
    for (auto it = first; it != text.cend(); ++it) {
        const char16_t c = it->unicode();
        if (!isControl(c)) {
            out += *it;
        } else if (c == u'\n') {
            out += QLatin1String("\\n");
        } else if (c == u'\t') {
            out += QLatin1String("\\t");
        } else if (c == u'\r') {
            out += QLatin1String("\\r");
        } else {
            // Two hex digits, padded with zero: 0x1b gives \x1b and 0x07 gives \x07.
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        }
    }
    return out;
}

Table::Table(const QStringList &headers)
    : m_headers(headers)
{
}

void Table::addRow(const QStringList &cells)
{
    QStringList shown;
    shown.reserve(cells.size());
    for (const QString &cell : cells) {
        shown.append(printable(cell));
    }
    m_rows.append(shown);
}

bool Table::isEmpty() const
{
    return m_rows.isEmpty();
}

QString Table::render() const
{
    // A row may have more cells than there are headers, and the widths must cover the longest
    // line.
    qsizetype columns = m_headers.size();
    for (const QStringList &row : m_rows) {
        columns = std::max(columns, row.size());
    }
    QList<qsizetype> widths(columns, 0);
    const auto measure = [&](const QStringList &line) {
        for (qsizetype i = 0; i < line.size(); ++i) {
            widths[i] = std::max(widths[i], displayWidth(line.at(i)));
        }
    };
    measure(m_headers);
    for (const QStringList &row : m_rows) {
        measure(row);
    }
    // Starts at 1 for the line break. This only sizes the reservation; a wrong estimate costs a
    // reallocation, not correctness.
    qsizetype lineWidth = 1;
    for (const qsizetype width : std::as_const(widths)) {
        lineWidth += width + 2;
    }
    QString out;
    out.reserve(lineWidth * (m_rows.size() + 1));
    // Each line goes straight into the text; spaces that end it are taken back.
    const auto append = [&](const QStringList &line) {
        const qsizetype start = out.size();
        for (qsizetype i = 0; i < line.size(); ++i) {
            out += line.at(i);
            if (i + 1 < line.size()) {
                // Fills up to the column's width plus a gap of two: a cell 5 wide in a column of 8
                // gets 5 spaces.
                out.resize(out.size() + widths.at(i) - displayWidth(line.at(i)) + 2, QLatin1Char(' '));
            }
        }
        // Needed when the last cells are empty, since the padding before them would otherwise end
        // the line.
        qsizetype end = out.size();
        while (end > start && out.at(end - 1) == QLatin1Char(' ')) {
            --end;
        }
        out.truncate(end);
        out += QLatin1Char('\n');
    };
    if (!m_headers.isEmpty()) {
        append(m_headers);
    }
    for (const QStringList &row : m_rows) {
        append(row);
    }
    return out;
}

namespace
{
// Each piece remembers its stream, so output and errors come back in the order they were written.
struct HeldOutput {
    bool holding = false;
    QList<QPair<FILE *, QByteArray>> pieces;
};

HeldOutput &held()
{
    static HeldOutput output;
    return output;
}

void write(FILE *stream, const QByteArray &bytes)
{
    if (held().holding) {
        held().pieces.append({stream, bytes});
        return;
    }
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // Flushing after every piece keeps the two streams in order when they share a terminal.
    std::fflush(stream);
}
}

void holdOutput()
{
    held().holding = true;
}

void flushHeld()
{
    // The queue is emptied and holding switched off before writing; otherwise write() would put
    // each piece back into the queue.
    const QList<QPair<FILE *, QByteArray>> pieces = std::exchange(held().pieces, {});
    held().holding = false;
    for (const auto &piece : pieces) {
        write(piece.first, piece.second);
    }
}

void dropHeld()
{
    held().pieces.clear();
    held().holding = false;
}

void printOut(const QString &text)
{
    write(stdout, printable(text, true).toUtf8());
}

void printError(const QString &message)
{
    write(stderr, QStringLiteral("moxapps: %1\n").arg(printable(message)).toUtf8());
}

void printJson(const QJsonObject &object)
{
    // Every answer passes here, so every command states the format it follows.
    QJsonObject versioned = object;
    // Set on the copy, replacing a "version" the caller may have put in.
    versioned.insert(QStringLiteral("version"), jsonFormatVersion);
    write(stdout, QJsonDocument(versioned).toJson(QJsonDocument::Indented));
}

QString labelled(const QList<QPair<QString, QString>> &pairs, bool skipEmpty)
{
    qsizetype width = 0;
    for (const auto &pair : pairs) {
        // The extra 1 is for the colon. With "Action" and "Environment" the width is 12, and both
        // values start after 14 characters.
        width = std::max(width, pair.first.size() + 1);
    }
    QString out;
    for (const auto &pair : pairs) {
        if (skipEmpty && pair.second.isEmpty()) {
            continue;
        }
        QString line = (pair.first + QLatin1Char(':')).leftJustified(width) + QLatin1String("  ") + printable(pair.second);
        while (line.endsWith(QLatin1Char(' '))) {
            line.chop(1);
        }
        out += line + QLatin1Char('\n');
    }
    return out;
}

}
