#ifndef MOXSERVICE_P_H
#define MOXSERVICE_P_H

#include "moxcadexentry_p.h"
#include "moxcadexformat_p.h"
#include "moxservice.h"
#include "moxserviceaction.h"
#include "moxserviceproperties_p.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <memory>
#include <utility>

class MoxCadexEncoder;
class MoxCadexMapping;
class MoxCadexMemoryReader;
class MoxDesktopFile;
namespace MoxKeyFile
{
class SharedStrings;
}

/**
 * The fields of a service. The library's own code (factories, offer building, menu
 * evaluation) reaches them through get(); mimeTypes here is the list as the file wrote
 * it, unlike MoxService::mimeTypes(), which keeps only the types the MIME database knows.
 */
class MoxServicePrivate : public MoxCadexEntryPrivate
{
public:
    /// A service for @p path that is still to be filled: valid, no terminal, allowed as default.
    explicit MoxServicePrivate(const QString &path);
    /// Reads the entry path and the service record; the stream stands after the type.
    MoxServicePrivate(QDataStream &stream, int offset);
    MoxServicePrivate(const MoxServicePrivate &other) = default;
    ~MoxServicePrivate() override;

    static MoxServicePrivate *get(const MoxService *service) { return service->d_func(); }

    /// While one lives on a thread, the records read there leave the service's name in
    /// the record until it is asked for, and make the copy of the service that its
    /// actions point to only when they are asked for: a rebuild hands most old services
    /// on without either. Elsewhere both are made with the record, so that a service
    /// held when its file is cut still has its name.
    class DeferredReading
    {
    public:
        DeferredReading() { active() = true; }
        ~DeferredReading() { active() = false; }
        DeferredReading(const DeferredReading &) = delete;
        DeferredReading &operator=(const DeferredReading &) = delete;
        static bool &active()
        {
            static thread_local bool deferred = false;
            return deferred;
        }
    };

    /// The entry framing, then the service record.
    void encode(MoxCadexEncoder &out) override;
    bool isType(MoxCadexType type) const override { return type == TypeService || type == TypeEntry; }
    MoxCadexType cadexType() const override { return TypeService; }
    bool isValid() const override { return valid; }
    QString name() const override { return nameField(); }
    QString storageId() const override { return menuId.isEmpty() ? storedPath : menuId; }

    /// Reads the fields that encode() writes after the framing. Stops at the first sign of
    /// corruption, leaving the stream's status not Ok; valid tells whether it succeeded.
    void readRecord(QDataStream &stream);
    /// The same from @p r, standing behind the framing; false at the first sign of
    /// corruption. The hot fields are decoded, the cold ones and the actions kept encoded
    /// (in place when @p r reads this thread's mapping, else copied) until first asked for.
    /// Reads into a service that holds no fields yet.
    bool readRecordFrom(MoxCadexMemoryReader &r);
    /// Fills the fields from @p config; @p q is the service being built (for its snapshot).
    void loadFromDesktopFile(const MoxDesktopFile *config, MoxService *q);
    /// Reads the desktop actions @p actionNames of @p config into actions.
    void collectActions(const MoxDesktopFile *config, const QStringList &actionNames, MoxService *q);

    /// While one lives, the services that its thread reads from desktop files take the
    /// strings that many of them hold (categories, MIME types, action names)
    /// from @p strings, which must outlive it.
    class StringSharing
    {
    public:
        explicit StringSharing(MoxKeyFile::SharedStrings *strings);
        ~StringSharing();
        StringSharing(const StringSharing &) = delete;
        StringSharing &operator=(const StringSharing &) = delete;

    private:
        MoxKeyFile::SharedStrings *const previous;
    };

    QString menuId;
    QString type;
    // The service's name; called so because name() is the entry's accessor. A service read
    // from a database leaves it empty while the record has it (see nameField()).
    QString serviceName;
    QString desktopEntryName;
    /// The fields that lookups seldom read. A service read from a database leaves them
    /// encoded in the record until one of them is asked for.
    struct ColdFields {
        QString exec;
        QString icon;
        QStringList categories;
        QStringList mimeTypes;
        QString terminalOptions;
        QString workingDirectory;
        QString comment;
        // Never filled; kept so that the record keeps its layout.
        QString reservedString;
        MoxServiceProperties properties;
        QStringList keywords;
        QString genericName;
        QStringList formFactors;
        QString untranslatedName;
        QString untranslatedGenericName;
    };
    /// Where ColdFields keeps the cold field @p F.
    template<MoxCadexFormat::ServiceRecord::Field F>
    static constexpr auto coldMember()
    {
        using F_ = MoxCadexFormat::ServiceRecord::Field;
        if constexpr (F == F_::Exec) {
            return &ColdFields::exec;
        } else if constexpr (F == F_::Icon) {
            return &ColdFields::icon;
        } else if constexpr (F == F_::TerminalOptions) {
            return &ColdFields::terminalOptions;
        } else if constexpr (F == F_::WorkingDirectory) {
            return &ColdFields::workingDirectory;
        } else if constexpr (F == F_::Comment) {
            return &ColdFields::comment;
        } else if constexpr (F == F_::ReservedString) {
            return &ColdFields::reservedString;
        } else if constexpr (F == F_::Properties) {
            return &ColdFields::properties;
        } else if constexpr (F == F_::Keywords) {
            return &ColdFields::keywords;
        } else if constexpr (F == F_::GenericName) {
            return &ColdFields::genericName;
        } else if constexpr (F == F_::Categories) {
            return &ColdFields::categories;
        } else if constexpr (F == F_::FormFactors) {
            return &ColdFields::formFactors;
        } else if constexpr (F == F_::UntranslatedName) {
            return &ColdFields::untranslatedName;
        } else if constexpr (F == F_::UntranslatedGenericName) {
            return &ColdFields::untranslatedGenericName;
        } else {
            static_assert(F == F_::MimeTypes, "not a cold field");
            return &ColdFields::mimeTypes;
        }
    }
    /// The actions as read or set; empty while they wait in the lazy record.
    QList<MoxServiceAction> actions;
    /// The cold fields that the service holds itself, made only when they are filled or
    /// changed: a service read from a database keeps them in its record, and most such
    /// services are never changed. A copy shares them until either of the two changes
    /// them: a service read from its desktop file gives a copy of itself to its actions.
    class OwnColdFields
    {
    public:
        bool isMade() const { return fields != nullptr; }
        /// Whether @p other holds the very same fields, not a copy of them.
        bool sharesWith(const OwnColdFields &other) const { return fields && fields == other.fields; }
        /// For reading: empty fields when none were made.
        const ColdFields &get() const
        {
            static const ColdFields none;
            return fields ? *fields : none;
        }
        /// For changing them: made on first use, and copied first while another service
        /// shares them. The reference is for changes made at once, before any copy.
        ColdFields &make()
        {
            if (!fields) {
                fields = std::make_shared<ColdFields>();
            } else if (fields.use_count() > 1) {
                // Another holder that lets go meanwhile only costs a copy.
                fields = std::make_shared<ColdFields>(*fields);
            }
            return *fields;
        }

    private:
        std::shared_ptr<ColdFields> fields;
    };
    OwnColdFields cold;

    /// The parts of a record kept encoded, in the database's mapping (kept alive by
    /// keepAlive) or in bytes when the record was not read from one. Shared with copies
    /// (the actions' snapshot among them); each group of cold fields is decoded once, by
    /// whichever thread asks for it first. A rebuild holds one for every old service, and
    /// asks most of them only for their lists, their display rules and their name: those
    /// stand here, and whatever else a record needs waits behind one pointer (see Rare).
    struct LazyRecord {
        /// The parts of a record that are worked out once.
        enum Part { NamePart, ColdPart, ShownPart = ColdPart + MoxCadexFormat::ServiceRecord::ColdGroupCount, RarePart, FieldsPart, ActionsPart, WholePart, PartCount };
        /// The part of the cold fields' @p group.
        static constexpr Part coldPart(int group) { return Part(int(ColdPart) + group); }
        /// Work done once for each Part by whichever thread asks first; the others wait for
        /// it, and asking again once it is done costs one load. The states of all parts
        /// share one word, two bits each: a wait wakes when any of them changes and looks
        /// again.
        class Onces
        {
        public:
            template<typename Work>
            void run(Part part, Work &&work)
            {
                const int shift = 2 * int(part);
                quint32 seen = state.load(std::memory_order_acquire);
                if (((seen >> shift) & 3u) == Done) {
                    return;
                }
                while (((seen >> shift) & 3u) == NotBegun) {
                    if (state.compare_exchange_weak(seen, seen | (Running << shift), std::memory_order_acquire, std::memory_order_acquire)) {
                        work();
                        // Only this thread leaves Running: the flip makes it Done.
                        state.fetch_xor(3u << shift, std::memory_order_release);
                        state.notify_all();
                        return;
                    }
                }
                waitUntilDone(shift, seen);
            }
            bool isDone(Part part) const { return ((state.load(std::memory_order_acquire) >> (2 * int(part))) & 3u) == Done; }
            /// For a part made with the record, before any other thread sees it.
            void setDone(Part part) { state.fetch_or(Done << (2 * int(part)), std::memory_order_relaxed); }

        private:
            static constexpr quint32 NotBegun = 0;
            static constexpr quint32 Running = 1;
            static constexpr quint32 Done = 2;
            static_assert(PartCount * 2 <= 32);
            /// Out of line: another thread's work is seldom waited for.
            Q_NEVER_INLINE void waitUntilDone(int shift, quint32 seen)
            {
                while (((seen >> shift) & 3u) != Done) {
                    state.wait(seen, std::memory_order_acquire);
                    seen = state.load(std::memory_order_acquire);
                }
            }
            std::atomic<quint32> state{0};
        };
        /// An offset that the record does not have.
        static constexpr quint32 Absent = 0xffffffffu;
        /// Null when the record was not read from a mapping; asked before each decoding.
        std::shared_ptr<const MoxCadexMapping> keepAlive;
        const char *base = nullptr;
        /// A record lies within a file whose offsets are 32-bit; so do its own.
        quint32 size = 0;
        /// Where each group of cold fields starts, relative to base (see
        /// MoxCadexFormat::ServiceRecord).
        quint32 coldAt[MoxCadexFormat::ServiceRecord::ColdGroupCount] = {};
        /// Where the count of the actions stands; Absent for a record without actions.
        quint32 actionsAt = Absent;
        /// Where the name stands when it was left in the record (see DeferredReading);
        /// Absent when it was decoded with the record.
        quint32 nameAt = Absent;
        /// A build asks every service's fields several times, on several threads.
        Onces onces;
        /// Written once by the ShownPart's work, read only after it.
        bool rulesValid = false;
        QString name;
        /// The name, decoded once.
        const QString &decodedName();
        /// The lists a build reads of every service stand here; the other cold fields in
        /// Rare's fields, which have the lists too once all is decoded.
        QStringList categories;
        QStringList mimeTypes;
        /// What few records of a rebuild need: made with the record when the bytes had to
        /// be copied, else when one of the other parts is first asked for.
        struct Rare {
            /// The record's bytes, when it was not read from a mapping.
            QByteArray bytes;
            QList<MoxServiceAction> actions;
            /// Made when the first of them is asked for: the actions alone do not need them.
            std::unique_ptr<ColdFields> fields;
        };
        std::unique_ptr<Rare> rare;
        Rare &rarePart();
        /// Rare's fields, made.
        ColdFields &rareFields();
        /// The fields of @p group decoded (the others may not be yet), for a group
        /// other than Categories and MimeTypes.
        const ColdFields &coldGroup(int group);
        /// The list of the group Categories or MimeTypes, decoded.
        const QStringList &coldList(int group);
        /// Every cold field decoded.
        const ColdFields &coldFields();
        /// The property @p name. Those that builds and menus ask of every service
        /// (TryExec, NoDisplay, OnlyShowIn, NotShowIn, the platform lists) are read from
        /// the encoded map, without decoding the rest of it; any other decodes the map.
        QVariant property(const QString &name);
        /// Takes the properties property() reads from the encoded map, once.
        void readShown();
        /// The display rules as noDisplayIn() and showInDesktops() apply them, worked out
        /// from the properties readShown() takes: a build asks them of every service
        /// twice (the menus' counts, the offers). Null where the map could not be read.
        struct ShowRules {
            bool noDisplay = false;
            bool hasOnlyShowIn = false;
            bool hasNotShowIn = false;
            bool hasOnlyOnPlatforms = false;
            bool hasNotOnPlatforms = false;
            QStringList onlyShowIn;
            QStringList notShowIn;
            QStringList onlyOnPlatforms;
            QStringList notOnPlatforms;
        };
        const ShowRules *showRules();
        /// The properties readShown() took, by key index, and the rules made of them;
        /// null where the record names none of them (most do not).
        struct Shown {
            QList<std::pair<int, QVariant>> values;
            ShowRules rules;
        };
        std::unique_ptr<Shown> shown;
        /// The actions without a service.
        const QList<MoxServiceAction> &actions();
    };
    std::shared_ptr<LazyRecord> lazy;
    /// The copy that the actions of a record's service point to (not set on the copy).
    MoxServicePtr actionSnapshot;
    /// The service was read with DeferredReading: actionSnapshot is made when first
    /// needed (see MoxService::actions()).
    bool snapshotDeferred = false;

    /// Every record read holds its cold fields.
    bool hasLazyCold() const { return bool(lazy); }
    /// The service's name, decoded from the record when it is still there.
    const QString &nameField() const { return lazy && lazy->nameAt != LazyRecord::Absent ? lazy->decodedName() : serviceName; }
    bool hasLazyActions() const { return lazy && lazy->actionsAt != LazyRecord::Absent; }
    /// The cold fields for reading, all of them decoded.
    const ColdFields &coldFields() const { return hasLazyCold() ? lazy->coldFields() : cold.get(); }
    /// The cold field @p F for reading: only the fields of its group are decoded.
    template<MoxCadexFormat::ServiceRecord::Field F>
    const auto &coldField() const
    {
        constexpr auto member = coldMember<F>();
        constexpr int group = MoxCadexFormat::ServiceRecord::coldGroupOf(F);
        if constexpr (group == MoxCadexFormat::ServiceRecord::Categories || group == MoxCadexFormat::ServiceRecord::MimeTypes) {
            return hasLazyCold() ? lazy->coldList(group) : cold.get().*member;
        } else {
            return (hasLazyCold() ? lazy->coldGroup(group) : cold.get()).*member;
        }
    }
    /// The property @p name (a key of the desktop group without a field of its own);
    /// invalid when there is none.
    QVariant coldProperty(const QString &name) const { return hasLazyCold() ? lazy->property(name) : cold.get().properties.value(name); }

    /// The desktops XDG_CURRENT_DESKTOP names ("MOX" when it names none).
    static QStringList currentDesktops();
    /// showInCurrentDesktop() for @p desktops as the current ones; reads no environment,
    /// so many threads may ask at once without waiting for each other.
    bool showInDesktops(const QStringList &desktops) const;
    /// The lazy record's display rules, null for a service not read lazily.
    const LazyRecord::ShowRules *showRules() const { return hasLazyCold() ? lazy->showRules() : nullptr; }
    /// The Qt platform the process runs on; empty without an application object.
    static QString currentPlatform();
    /// showOnCurrentPlatform() for @p platform as the current one.
    bool showOnPlatform(const QString &platform) const;
    /// @p service's noDisplay() for @p desktops and @p platform as the current ones: a
    /// menu that counts its services asks the environment once, not once per service.
    static bool noDisplayIn(const MoxService *service, const QStringList &desktops, const QString &platform);
    /// The cold fields for changing them: everything still encoded is decoded into this
    /// object first, as if it had been read eagerly.
    ColdFields &ownColdFields()
    {
        if (lazy) {
            if (lazy->nameAt != LazyRecord::Absent) {
                serviceName = lazy->decodedName();
            }
            if (hasLazyCold()) {
                cold.make() = lazy->coldFields();
            }
            if (hasLazyActions()) {
                actions = lazy->actions();
                for (MoxServiceAction &action : actions) {
                    action.attachService(actionSnapshot);
                }
            }
            lazy.reset();
        }
        return cold.make();
    }
    /// The actions as stored: decoded, without a service.
    QList<MoxServiceAction> storedActions() const { return hasLazyActions() ? lazy->actions() : actions; }
    bool allowAsDefault : 1;
    bool terminal : 1;
    bool valid : 1;
    /// The file read has no "Desktop Entry" group (another format, binary bytes): it was
    /// named in a warning already.
    bool notDesktopEntry : 1;
};

#endif
