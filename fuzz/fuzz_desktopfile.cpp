// Fuzzes the key-file parser and everything built on it: each input is one file, read as
// a desktop file (MoxDesktopFile and every group, key and typed read), as a service
// (MoxService from its path, with every accessor), as a ".directory" file of a menu
// group, and as a plain configuration that gets one key written and read back.
//
// A service that parses must also survive its own database record: written and read
// back, it answers the same fields. A configuration rewrite must keep every other key.

#include "moxfuzzcommon.h"
#include "moxfuzzservice.h"

#include "moxconfig_p.h"
#include "moxconfiggroup_p.h"
#include "moxdesktopfile_p.h"
#include "moxservice.h"
#include "moxservice_p.h"
#include "moxservicegroup.h"

#include <QBuffer>
#include <QDataStream>

#include "moxcadexformat_p.h"

namespace
{
// Set once at start-up and then reused: every input overwrites the same three files, so no input
// depends on what an earlier one left there.
QString desktopPath;
QString directoryPath;
QString configPath;

// Aborting is what makes the fuzzer keep the input as a finding; a plain return after the message
// would count as a pass.
[[noreturn]] void fail(const char *what, const QString &detail)
{
    std::fprintf(stderr, "fuzz_desktopfile: %s: \"%s\"\n", what, qPrintable(detail));
    std::abort();
}

// Values are read and dropped: only a crash or a sanitizer report counts here. Each key goes
// through every typed conversion, whatever its text looks like, so "abc" is also read as a bool, a
// number and a list.
void readGroups(const MoxConfig &config)
{
    const QStringList groups = config.groupList();
    int g = 0;
    for (const QString &name : groups) {
        // The counter goes up before the test, so 16 groups are read and the 17th ends the loop.
        // With 32 keys for each group, one input costs at most 512 rounds of key reads.
        if (++g > 16) {
            break;
        }
        const MoxConfigGroup group(&config, name);
        (void)group.exists();
        (void)group.entryMap();
        const QStringList keys = group.keyList();
        int k = 0;
        for (const QString &key : keys) {
            if (++k > 32) {
                break;
            }
            (void)group.readEntry(key, QString());
            (void)group.readEntry(key, QStringList());
            (void)group.readEntry(key, false);
            (void)group.readEntry(key, 0);
            (void)group.readEntry(key, QVariant(0.5));
            (void)group.readEntryUntranslated(key);
            (void)group.readXdgListEntry(key);
            (void)group.hasKey(key);
        }
    }
}

void readDesktopFile(const QString &path)
{
    const MoxDesktopFile file(path);
    (void)file.readName();
    (void)file.readComment();
    (void)file.readGenericName();
    (void)file.readIcon();
    (void)file.readType();
    (void)file.readUrl();
    (void)file.noDisplay();
    const QStringList actions = file.readActions();
    int n = 0;
    for (const QString &action : actions) {
        if (++n > 16) {
            break;
        }
        // The action names come from the file's own list, which may name an action that has no
        // group.
        if (file.hasActionGroup(action)) {
            (void)file.actionGroup(action).entryMap();
        }
    }
    readGroups(file);
}

// The record a build would store, read back as a reader would.
void roundTrip(const MoxServicePtr &service)
{
    // Both streams work on this one buffer and share its position, so it must be moved back before
    // reading.
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    QDataStream out(&buffer);
    MoxCadexFormat::prepare(out);
    MoxServicePrivate::get(service.data())->save(out);
    if (out.status() != QDataStream::Ok) {
        fail("a service record could not be written", service->entryPath());
    }
    // The reading constructor starts after the first four bytes that save() wrote. Starting at 0
    // would shift every field by one 32-bit word.
    buffer.seek(4);
    QDataStream in(&buffer);
    MoxCadexFormat::prepare(in);
    // Offset 0: the copy is not bound to any database, so nothing looks one up.
    const MoxServicePtr copy(new MoxService(in, 0));
    // A stream that runs out of data hands back default values, so the status is tested before any
    // field is compared.
    if (in.status() != QDataStream::Ok || !copy->isValid()) {
        fail("a written service record does not read back", service->entryPath());
    }
    // Generic because the fields differ in type: strings, lists, flags and counts. The field name
    // becomes the failure message.
    const auto same = [&](const char *field, const auto &a, const auto &b) {
        if (!(a == b)) {
            fail(field, service->entryPath());
        }
    };
    same("name", service->name(), copy->name());
    same("exec", service->exec(), copy->exec());
    same("icon", service->icon(), copy->icon());
    same("terminal", service->terminal(), copy->terminal());
    same("comment", service->comment(), copy->comment());
    same("generic name", service->genericName(), copy->genericName());
    same("keywords", service->keywords(), copy->keywords());
    same("categories", service->categories(), copy->categories());
    same("mime types", service->mimeTypes(), copy->mimeTypes());
    same("desktop entry name", service->desktopEntryName(), copy->desktopEntryName());
    // Only the names of the extra properties are compared, not their values. Map keys come out
    // sorted, so storage order cannot cause a difference.
    same("property names", MoxServicePrivate::get(service.data())->coldFields().properties.toMap().keys(), MoxServicePrivate::get(copy.data())->coldFields().properties.toMap().keys());
    // Must come before the loop: fail() does not return, so equal counts keep at(i) on the copy
    // within range.
    same("action count", service->actions().size(), copy->actions().size());
    for (qsizetype i = 0; i < service->actions().size(); ++i) {
        same("action name", service->actions().at(i).name(), copy->actions().at(i).name());
        same("action exec", service->actions().at(i).exec(), copy->actions().at(i).exec());
    }
}

// Writing one key keeps every other key of every group as it was read.
void rewrite(const QString &path)
{
    // Filled from a config that is gone before the writing one opens, so it holds what the file
    // said before the change.
    QMap<QString, QMap<QString, QString>> before;
    {
        const MoxConfig config(path, MoxConfig::SimpleConfig);
        const QStringList groups = config.groupList();
        for (const QString &group : groups) {
            before.insert(group, config.entryMap(group));
        }
    }
    const QString group = QStringLiteral("Fuzz Written");
    const QString key = QStringLiteral("written");
    // Characters that need escaping: written raw, "a;b" would come back as two elements, and the
    // backslash could be taken for the start of an escape.
    const QStringList value{QStringLiteral("a;b"), QStringLiteral("c,d"), QStringLiteral("e\\f")};
    {
        MoxConfig config(path, MoxConfig::SimpleConfig);
        MoxConfigGroup(&config, group).writeXdgListEntry(key, value);
        // Without a completed write there is nothing to compare, so the input passes.
        if (!config.sync()) {
            return;
        }
    }
    // A new object, so the checks see what the file holds and not what the writer had in memory.
    const MoxConfig config(path, MoxConfig::SimpleConfig);
    if (MoxConfigGroup(&config, group).readXdgListEntry(key) != value) {
        fail("a written list does not read back", path);
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        QMap<QString, QString> after = config.entryMap(it.key());
        QMap<QString, QString> expected = it.value();
        // The input may already have this group. With written=x and other=y in it, both maps drop
        // "written" and must still agree on other=y.
        if (it.key() == group) {
            after.remove(key);
            expected.remove(key);
        }
        if (after != expected) {
            fail("rewriting the file changed another group", it.key());
        }
    }
}
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    MoxFuzz::isolate();
    MoxFuzz::quietLogging();
    MoxFuzz::makeApplication(argc, argv);
    desktopPath = MoxFuzz::dataDir() + QStringLiteral("/applications/fuzz.desktop");
    directoryPath = MoxFuzz::dataDir() + QStringLiteral("/desktop-directories/fuzz.directory");
    configPath = MoxFuzz::configHome() + QStringLiteral("/fuzzrc");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Going on after a failed write would test the previous input's file under this input's name.
    if (!MoxFuzz::writeFile(desktopPath, data, size)) {
        std::abort();
    }
    readDesktopFile(desktopPath);

    const MoxServicePtr service(new MoxService(desktopPath));
    MoxFuzz::readService(service);
    // Accessors must cope with an invalid service too, but only a valid one has to survive being
    // stored.
    if (service->isValid()) {
        roundTrip(service);
    }

    MoxFuzz::writeFile(directoryPath, data, size);
    const MoxServiceGroup group(directoryPath, QStringLiteral("Fuzz/"));
    (void)group.caption();
    (void)group.icon();
    (void)group.comment();
    (void)group.noDisplay();
    (void)group.suppressGenericNames();
    (void)group.baseGroupName();

    // The rewrite changes its file, so it works on a copy of the input kept apart from the desktop
    // file.
    MoxFuzz::writeFile(configPath, data, size);
    rewrite(configPath);
    QFile::remove(configPath);
    return 0;
}
