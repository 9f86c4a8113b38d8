#ifndef MOXAPPSOUTPUT_H
#define MOXAPPSOUTPUT_H

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace MoxApps
{

/// Exit statuses of every command.
enum ExitStatus {
    ExitFound = 0,
    ExitNothing = 1,
    ExitUsage = 2,
};

/// The "version" every JSON answer carries: raised only when a key changes its meaning
/// or goes away; new keys keep it.
constexpr int jsonFormatVersion = 1;

/// @p text with its control characters written as escapes ("\\n", "\\t", "\\r",
/// "\\x1b"...), so that text from desktop files can neither move the cursor, recolour
/// the terminal nor start a line of its own. With @p keepLineBreaks, line breaks stay.
/// Every text output goes through it: the table cells, the labelled values and the
/// messages whole; printOut() keeps the line breaks of the text it is given, so a value
/// put into such text by hand goes through it first.
QString printable(const QString &text, bool keepLineBreaks = false);

/// Rows of text printed in columns padded to their widest cell, measured in terminal
/// columns (see displayWidth()); the last column is not padded, so no line ends in spaces.
/// Cells are shown printable().
class Table
{
public:
    explicit Table(const QStringList &headers = {});
    void addRow(const QStringList &cells);
    bool isEmpty() const;
    QString render() const;

private:
    QStringList m_headers;
    QList<QStringList> m_rows;
};

/// From now on, output is held back until flushHeld() or dropHeld().
void holdOutput();
/// Writes what was held back, in order, and stops holding.
void flushHeld();
/// Forgets what was held back and stops holding.
void dropHeld();

/// Writes @p text, printable() but for its line breaks, to standard output as UTF-8.
void printOut(const QString &text);
/// Writes "moxapps: " and @p message, printable(), as one line to standard error.
void printError(const QString &message);
/// Writes @p object as indented JSON to standard output, with the key "version" set to
/// jsonFormatVersion.
void printJson(const QJsonObject &object);

/// Lines of "Label:" and value (shown printable()), the values aligned after the longest label. With
/// @p skipEmpty, pairs without a value are left out but still set the alignment, so
/// every answer of one kind lines up the same way.
QString labelled(const QList<QPair<QString, QString>> &pairs, bool skipEmpty = false);

}

#endif
