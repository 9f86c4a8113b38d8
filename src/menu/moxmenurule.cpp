/*
 * Turns the rule elements of a menu document into a tree once and evaluates that tree with merges
 * of id-sorted lists. compile() recurses through the DOM and has the lookup replace names by ids
 * and picks; match() then recurses through the compiled tree and combines the children's results
 * with unite() and filter(). Both helpers walk two lists in step, so every list that enters, from
 * a pool or a child rule, must ascend by id with one pick per id, and their results keep that
 * order.
 */
#include "moxmenurule_p.h"

#include <QDomElement>

namespace
{
// a and b with b's service where both have an id.
MoxMenuPicks unite(const MoxMenuPicks &a, const MoxMenuPicks &b)
{
    if (a.isEmpty()) {
        return b;
    }
    if (b.isEmpty()) {
        return a;
    }
    MoxMenuPicks result;
    result.reserve(a.size() + b.size());
    auto i = a.cbegin();
    auto j = b.cbegin();
    while (i != a.cend() && j != b.cend()) {
        if (i->id < j->id) {
            result.append(*i++);
        } else {
            // For an id in both lists a's pick is skipped and b's appended: ids 1, 3 with 3, 5
            // give 1 from a, then 3 and 5 from b.
            if (i->id == j->id) {
                ++i;
            }
            result.append(*j++);
        }
    }
    result.append(i, a.cend());
    result.append(j, b.cend());
    return result;
}

// a without the ids of b (keep == false), or with only those (keep == true).
MoxMenuPicks filter(const MoxMenuPicks &a, const MoxMenuPicks &b, bool keep)
{
    if (a.isEmpty() || b.isEmpty()) {
        return keep ? MoxMenuPicks() : a;
    }
    MoxMenuPicks result;
    result.reserve(keep ? qMin(a.size(), b.size()) : a.size());
    auto j = b.cbegin();
    for (const MoxMenuPick &pick : a) {
        // j only moves forward, which relies on both lists being sorted. The surviving picks are
        // a's, so a's services are kept.
        while (j != b.cend() && j->id < pick.id) {
            ++j;
        }
        if ((j != b.cend() && j->id == pick.id) == keep) {
            result.append(pick);
        }
    }
    return result;
}

// The pools' applications (or those of one category) with the outermost pool's service.
MoxMenuPicks allOf(const QList<const MoxMenuPoolIndex *> &pools, int category)
{
    MoxMenuPicks result;
    // The pools come innermost first and unite() prefers its second argument, so the outermost
    // pool wins a shared id.
    for (const MoxMenuPoolIndex *pool : pools) {
        if (category < 0) {
            result = unite(result, pool->apps);
        } else {
            result = unite(result, pool->byCategory.value(category));
        }
    }
    return result;
}
}

MoxMenuRule MoxMenuRule::compile(const QDomNode &node, const Lookup &lookup)
{
    MoxMenuRule rule;
    const QDomElement e = node.toElement();
    if (e.isNull()) {
        return rule;
    }
    const QString tag = e.tagName();
    if (tag == QLatin1String("And") || tag == QLatin1String("Or")) {
        rule.kind = tag == QLatin1String("And") ? Kind::And : Kind::Or;
        for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
            // Behind a first child, a Not can be taken out of the result so far, without building
            // its complement over the pools. A leading Not has no such result and is compiled as
            // Kind::Not.
            if (rule.kind == Kind::And && !rule.children.isEmpty() && c.tagName() == QLatin1String("Not")) {
                MoxMenuRule subtracted;
                subtracted.kind = Kind::AndNot;
                // This loop visits text nodes too; they compile to Kind::Nothing, which matches
                // nothing and so subtracts nothing.
                for (QDomNode nc = c.firstChild(); !nc.isNull(); nc = nc.nextSibling()) {
                    subtracted.children.append(compile(nc, lookup));
                }
                rule.children.append(subtracted);
            } else {
                rule.children.append(compile(c, lookup));
            }
        }
    } else if (tag == QLatin1String("Not")) {
        rule.kind = Kind::Not;
        for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
            rule.children.append(compile(c, lookup));
        }
    } else if (tag == QLatin1String("Category")) {
        rule.kind = Kind::Category;
        rule.category = lookup.category(e.text());
    } else if (tag == QLatin1String("All")) {
        rule.kind = Kind::All;
    } else if (tag == QLatin1String("Filename")) {
        rule.kind = Kind::Filename;
        rule.filename = lookup.filename(e.text());
    }
    return rule;
}

MoxMenuPicks MoxMenuRule::match(const QList<const MoxMenuPoolIndex *> &pools) const
{
    switch (kind) {
    case Kind::And: {
        if (children.isEmpty()) {
            return MoxMenuPicks();
        }
        MoxMenuPicks result = children.first().match(pools);
        // Later children can only narrow the result, so an empty one ends the loop.
        for (qsizetype i = 1; i < children.size() && !result.isEmpty(); ++i) {
            const MoxMenuRule &child = children.at(i);
            if (child.kind == Kind::AndNot) {
                for (const MoxMenuRule &subtracted : child.children) {
                    result = filter(result, subtracted.match(pools), false);
                }
            } else {
                result = filter(result, child.match(pools), true);
            }
        }
        return result;
    }
    case Kind::Or: {
        MoxMenuPicks result;
        for (const MoxMenuRule &child : children) {
            result = unite(result, child.match(pools));
        }
        return result;
    }
    case Kind::Not: {
        MoxMenuPicks result = allOf(pools, -1);
        for (const MoxMenuRule &child : children) {
            result = filter(result, child.match(pools), false);
        }
        return result;
    }
    case Kind::Category:
        // The -1 of an unknown category has to stop here, because allOf() takes a negative
        // category as every application.
        return category < 0 ? MoxMenuPicks() : allOf(pools, category);
    case Kind::All:
        return allOf(pools, -1);
    case Kind::Filename:
        return filename.service ? MoxMenuPicks{filename} : MoxMenuPicks();
    case Kind::AndNot:
    case Kind::Nothing:
        break;
    }
    return MoxMenuPicks();
}
