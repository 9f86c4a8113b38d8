#ifndef MOXCHILDRUN_H
#define MOXCHILDRUN_H

// Runs the rows of a test function in a child process of the same test program, so that
// a crash, a sanitizer report or a huge allocation fails the rows it hit instead of
// taking the whole test program down.
//
//     void readsCorruptFile()
//     {
//         if (MoxChildRun::inParent()) {      // the parent only collects the child's verdict
//             return;
//         }
//         ...                                 // the checks, run in the child
//     }
//
// The child runs every row of the function at once; the parent then passes each row the
// child reported as passed. Under AddressSanitizer the child may not allocate more than
// MaxAllocationMiB in one piece: a corrupt count that asks for more aborts it.

#include <QCoreApplication>
#include <QHash>
#include <QProcess>
#include <QTest>

namespace MoxChildRun
{
constexpr int MaxAllocationMiB = 32;

inline bool isChild()
{
    return qEnvironmentVariableIsSet("MOX_TEST_CHILD");
}

inline bool sanitizedBuild()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

/// The child's output for @p function, run once per function.
inline QString childOutput(const QString &function)
{
    static QHash<QString, QString> outputs;
    const auto it = outputs.constFind(function);
    if (it != outputs.cend()) {
        return *it;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MOX_TEST_CHILD"), QStringLiteral("1"));
    QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    if (!asan.isEmpty()) {
        asan += QLatin1Char(':');
    }
    // Leaks of a child that is cut short say nothing about the code under test.
    asan += QStringLiteral("allocator_may_return_null=0:detect_leaks=0:max_allocation_size_mb=%1").arg(MaxAllocationMiB);
    env.insert(QStringLiteral("ASAN_OPTIONS"), asan);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {function});
    QString output;
    if (!child.waitForFinished(240000)) {
        child.kill();
        child.waitForFinished();
        output = QStringLiteral("child process timed out\n");
    }
    output += QString::fromLocal8Bit(child.readAll());
    if (child.exitStatus() != QProcess::NormalExit) {
        output += QStringLiteral("\nchild process crashed\n");
    }
    outputs.insert(function, output);
    return output;
}

/// In the parent: verifies that the child passed the current row and answers true;
/// in the child: answers false, and the caller runs the checks.
inline bool inParent()
{
    if (isChild()) {
        return false;
    }
    const QString function = QString::fromLatin1(QTest::currentTestFunction());
    const QString output = childOutput(function);
    const QString tag = QString::fromLocal8Bit(QTest::currentDataTag());
    const QString rowName = QStringLiteral("::%1(%2)").arg(function, tag);
    const QStringList all = output.split(QLatin1Char('\n'));
    bool passed = false;
    if (tag.isEmpty()) {
        passed = output.contains(QStringLiteral("PASS   : ")) && !output.contains(QStringLiteral("FAIL!  : "));
    } else {
        for (const QString &line : all) {
            if (line.startsWith(QLatin1String("PASS   : ")) && line.endsWith(rowName)) {
                passed = true;
                break;
            }
        }
    }
    if (!passed) {
        // The lines about this row, or the end of the output when the child died.
        QStringList lines;
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (!tag.isEmpty() && all.at(i).contains(QLatin1Char('(') + tag + QLatin1Char(')'))) {
                lines += all.mid(i, 4);
            }
        }
        if (lines.isEmpty()) {
            lines = all.mid(qMax<qsizetype>(0, all.size() - 40));
        }
        QTest::qFail(qPrintable(QStringLiteral("in the child process:\n") + lines.join(QLatin1Char('\n'))), __FILE__, __LINE__);
    }
    return true;
}
} // namespace MoxChildRun

#endif
