#ifndef MOXHELPLISTING_H
#define MOXHELPLISTING_H

// The commands and options a tool's --help lists, and those its manual page or another
// description of it lists, compared by name: what a tool gains in one place must reach
// the others.

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace MoxTest
{

struct Listing {
    QSet<QString> commands;
    QSet<QString> options;
};

/// The options (short and long) of the "Options:" part of @p help, and the commands
/// of its "Commands:" part: lines of two spaces, the command and its arguments.
inline Listing listingOfHelp(const QString &help)
{
    Listing listing;
    enum { Elsewhere, Commands, Options } part = Elsewhere;
    static const QRegularExpression option(QStringLiteral("^(-{1,2}[A-Za-z0-9][A-Za-z0-9-]*)"));
    const QStringList lines = help.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line == QLatin1String("Commands:")) {
            part = Commands;
        } else if (line == QLatin1String("Options:")) {
            part = Options;
        } else if (!line.startsWith(QLatin1String("  "))) {
            part = Elsewhere;
        } else if (part == Commands && line.at(2) != QLatin1Char(' ')) {
            listing.commands.insert(line.mid(2).section(QLatin1Char(' '), 0, 0));
        } else if (part == Options && line.trimmed().startsWith(QLatin1Char('-'))) {
            // "  -h, --help   Displays ...": the names end where the description begins.
            const QString names = line.trimmed().section(QStringLiteral("  "), 0, 0);
            for (const QString &name : names.split(QStringLiteral(", "))) {
                const QRegularExpressionMatch match = option.match(name);
                if (match.hasMatch()) {
                    listing.options.insert(match.captured(1));
                }
            }
        }
    }
    return listing;
}

/// The text of a line of manual page source without its font changes and escapes.
inline QString plainRoff(QString line)
{
    static const QRegularExpression fonts(QStringLiteral(R"(\\f(\[[^\]]*\]|\(..|.))"));
    line.remove(fonts);
    line.replace(QLatin1String("\\-"), QLatin1String("-"));
    line.remove(QLatin1String("\\&"));
    line.remove(QLatin1String("\\%"));
    line.remove(QLatin1Char('"'));
    return line;
}

/// The commands and options of a manual page's source: the first word of each tag line
/// (the line after ".TP") under ".SH COMMANDS", and every -x or --name word of each tag
/// line under ".SH OPTIONS".
inline Listing listingOfManPage(const QString &source)
{
    Listing listing;
    QString section;
    bool tag = false;
    static const QRegularExpression option(QStringLiteral("^-{1,2}[A-Za-z0-9][A-Za-z0-9-]*$"));
    static const QRegularExpression macro(QStringLiteral("^\\.[A-Z]{1,2} "));
    const QStringList lines = source.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.startsWith(QLatin1String(".SH "))) {
            section = plainRoff(line.mid(4)).trimmed();
            tag = false;
            continue;
        }
        if (line.trimmed() == QLatin1String(".TP")) {
            tag = true;
            continue;
        }
        if (!tag) {
            continue;
        }
        tag = false;
        line.remove(macro);
        const QStringList words = plainRoff(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty()) {
            continue;
        }
        if (section == QLatin1String("COMMANDS")) {
            listing.commands.insert(words.first());
        } else if (section == QLatin1String("OPTIONS")) {
            for (QString word : words) {
                if (word.endsWith(QLatin1Char(','))) {
                    word.chop(1);
                }
                if (option.match(word).hasMatch()) {
                    listing.options.insert(word);
                }
            }
        }
    }
    return listing;
}

/// What @p actual lacks of @p expected and holds beyond it, as a message naming both
/// places: "commands in <a> but not in <b>: x, y; ...". Empty when they are the same.
inline QString listingDifference(const QString &what, const QSet<QString> &expected, const QString &expectedPlace,
                                 const QSet<QString> &actual, const QString &actualPlace)
{
    QStringList parts;
    QStringList missing = (expected - actual).values();
    QStringList extra = (actual - expected).values();
    missing.sort();
    extra.sort();
    if (!missing.isEmpty()) {
        parts.append(QStringLiteral("%1 in %2 but not in %3: %4").arg(what, expectedPlace, actualPlace, missing.join(QStringLiteral(", "))));
    }
    if (!extra.isEmpty()) {
        parts.append(QStringLiteral("%1 in %2 but not in %3: %4").arg(what, actualPlace, expectedPlace, extra.join(QStringLiteral(", "))));
    }
    return parts.join(QStringLiteral("; "));
}

/// The standard output of @p program @p args; empty when it does not run.
inline QString outputOf(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return QString();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

}

#endif
