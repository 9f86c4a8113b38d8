#ifndef MOXEXECLINE_P_H
#define MOXEXECLINE_P_H

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

/**
 * An Exec line of a desktop file, split into its arguments and field codes, and the
 * argument vectors it gives for a list of files and URLs.
 *
 * The line is read after the key-file escapes are undone. Parsing refuses what the
 * desktop-entry rules leave undefined instead of guessing, because a guess about
 * quoting is where a file name turns into part of the command: reserved characters
 * outside quotes, a quote inside an argument, field codes inside quotes or in the
 * program name. Expansion never re-splits what it inserts: a file name or URL is always
 * exactly one argument, or part of one.
 */
class MoxExecLine
{
public:
    /// The one file or URL field code of a line.
    enum FileCode {
        NoFileCode,
        OneFile, ///< %f
        FileList, ///< %F
        OneUrl, ///< %u
        UrlList, ///< %U
    };

    /// What %i, %c and %k stand for.
    struct Context {
        QString icon;
        QString name;
        QString desktopFile;
    };

    /// One process: its argument vector and the URLs it was given.
    struct Invocation {
        QStringList arguments;
        QList<QUrl> urls;
    };

    struct Expansion {
        QList<Invocation> invocations;
        /// URLs that no argument could take: no local file for %f or %F, or not valid.
        QList<QUrl> skipped;
        /// Set when nothing can be started: every URL given was skipped.
        QString error;
    };

    /// Parses @p exec; false with errorString() when the line breaks the rules.
    bool parse(const QString &exec);
    /// Why parse() failed, as a phrase to follow "the Exec line is invalid: ".
    QString errorString() const { return m_error; }

    FileCode fileCode() const { return m_fileCode; }
    /// The program as written: the first argument.
    QString program() const;

    /// The processes to start for @p urls (local files as "file:" URLs).
    Expansion expand(const QList<QUrl> &urls, const Context &context) const;

    /// @p text split as an Exec line's arguments, where no field code but %% may stand
    /// (for the TerminalOptions key). False with @p error set when it breaks the rules.
    static bool splitArguments(const QString &text, QStringList *arguments, QString *error);

    /// The local path of @p url: a valid "file:" URL without a host (or "localhost" in
    /// any case) with an absolute path, percent-decoded. Empty for any other URL, and
    /// for a path that no argument can carry as it is: one that holds a NUL or whose
    /// bytes are not UTF-8.
    static QString localPath(const QUrl &url);
    /// @p url as a process is given it: a "file:" URL of this machine with an absolute
    /// path loses its host ("localhost"), and keeps its path, query and fragment as
    /// they are; any other URL is unchanged.
    static QUrl normalisedUrl(const QUrl &url);

private:
    struct Segment {
        char16_t code = 0; ///< 0: literal text
        QString text;
    };
    using Argument = QList<Segment>;

    bool tokenize(const QString &exec);
    bool fail(const QString &reason);
    void expandArgument(const Argument &argument, const QStringList &items, const Context &context, QStringList *out) const;

    QList<Argument> m_arguments;
    FileCode m_fileCode = NoFileCode;
    QString m_error;
};

#endif
