#include "moxvfoldermenu_p.h"

#include "moxservicelogging_p.h"

#include <QDebug>

void MoxVFolderMenu::applyLayouts(MoxMenuNode *node, QStringList inherited)
{
    if (!node->defaultLayoutElement.isNull()) {
        inherited = readLayout(node->defaultLayoutElement);
    }
    if (node->layoutElement.isNull()) {
        node->layoutInfo = inherited;
    } else {
        node->layoutInfo = readLayout(node->layoutElement);
        if (node->layoutInfo.isEmpty()) {
            node->layoutInfo = inherited;
        }
    }
    for (MoxMenuNode *sub : std::as_const(node->subNodes)) {
        applyLayouts(sub, inherited);
    }
}

QStringList MoxVFolderMenu::readLayout(const QDomElement &element) const
{
    QStringList layout;
    if (element.tagName() == QLatin1String("DefaultLayout")) {
        const QString options = readInlineAttributes(element);
        if (!options.isEmpty()) {
            layout.append(options);
        }
    }

    bool sawMerge = false;
    for (QDomElement e = element.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const QString tag = e.tagName();
        if (tag == QLatin1String("Separator")) {
            layout.append(QStringLiteral(":S"));
        } else if (tag == QLatin1String("Filename")) {
            layout.append(e.text());
        } else if (tag == QLatin1String("Menuname")) {
            layout.append(QLatin1Char('/') + e.text());
            const QString options = readInlineAttributes(e);
            if (!options.isEmpty()) {
                layout.append(options);
            }
        } else if (tag == QLatin1String("Merge")) {
            const QString type = e.attribute(QStringLiteral("type"));
            if (type == QLatin1String("menus")) {
                layout.append(QStringLiteral(":M"));
            } else if (type == QLatin1String("files")) {
                layout.append(QStringLiteral(":F"));
            } else if (type == QLatin1String("all")) {
                layout.append(QStringLiteral(":A"));
            }
            sawMerge = true;
        }
    }

    if (!sawMerge) {
        layout.append(QStringLiteral(":M"));
        layout.append(QStringLiteral(":F"));
        qCWarning(MOXSERVICE_CADEX) << "The menu spec file (" << fileContext.path
                                    << ") contains a Layout or DefaultLayout tag without the mandatory Merge tag inside. Please fix it.";
    }
    return layout;
}

QString MoxVFolderMenu::readInlineAttributes(const QDomElement &element) const
{
    QString codes;
    const auto boolAttribute = [&](const QString &attribute, const char *yes, const char *no, const char *error) {
        if (!element.hasAttribute(attribute)) {
            return;
        }
        const QString value = element.attribute(attribute);
        if (value == QLatin1String("true")) {
            codes += QLatin1String(yes);
        } else if (value == QLatin1String("false")) {
            codes += QLatin1String(no);
        } else if (error) {
            qCDebug(MOXSERVICE_CADEX) << error << value;
        }
    };

    boolAttribute(QStringLiteral("show_empty"), "ME ", "NME ", nullptr);
    boolAttribute(QStringLiteral("inline"), "I ", "NI ", " Error in parsing inline attribute :");
    if (element.hasAttribute(QStringLiteral("inline_limit"))) {
        bool ok = false;
        const int limit = element.attribute(QStringLiteral("inline_limit")).toInt(&ok, 10);
        if (ok) {
            codes += QStringLiteral("IL[%1] ").arg(limit);
        }
    }
    boolAttribute(QStringLiteral("inline_header"), "IH ", "NIH ", " Error in parsing of inline_header attribute :");
    boolAttribute(QStringLiteral("inline_alias"), "IA", "NIA", " Error in parsing inline_alias attribute :");

    if (codes.isEmpty()) {
        return codes;
    }
    return QStringLiteral(":O") + codes;
}
