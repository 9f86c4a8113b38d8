#ifndef MOXMENURULE_P_H
#define MOXMENURULE_P_H

#include <QDomNode>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

class MoxService;

/// One application as the menu rules see it: its menu id, interned by the evaluator, and
/// its service (not owned: a pool holds it while the rules run).
struct MoxMenuPick {
    int id;
    MoxService *service;
};

/// Applications sorted by interned menu id, one per id.
using MoxMenuPicks = QList<MoxMenuPick>;

/// What the rules read of one pool of applications.
struct MoxMenuPoolIndex {
    MoxMenuPicks apps;
    /// By interned category (a few dozen, numbered from 0): empty for one no application
    /// of the pool has.
    QList<MoxMenuPicks> byCategory;
};

/**
 * The rule of one child of an Include or Exclude element, read from the document once and
 * then matched against the pools of a menu as sets of interned ids: no string is hashed
 * and no element read per application.
 *
 * Where a menu id is in more than one of the pools, the rule picks one of its services as
 * the evaluation always has: a category, All and Not the outermost pool's, Filename the
 * innermost's, And its first child's, Or its last matching child's.
 */
class MoxMenuRule
{
public:
    struct Lookup {
        /// The interned id of a category name; -1 when no application has it.
        std::function<int(const QString &)> category;
        /// The application of a desktop file id in the innermost pool that has it; a null
        /// service when none has.
        std::function<MoxMenuPick(const QString &)> filename;
    };

    /// The rule of @p node; a node that is no rule selects nothing.
    static MoxMenuRule compile(const QDomNode &node, const Lookup &lookup);
    /// The applications of @p pools (innermost first) that the rule selects.
    MoxMenuPicks match(const QList<const MoxMenuPoolIndex *> &pools) const;

private:
    enum class Kind : quint8 {
        Nothing,
        And,
        Or,
        Not,
        // A Not after the first child of an And: each of its children is taken out.
        AndNot,
        Category,
        All,
        Filename,
    };

    Kind kind = Kind::Nothing;
    int category = -1;
    MoxMenuPick filename{-1, nullptr};
    QList<MoxMenuRule> children;
};

#endif
