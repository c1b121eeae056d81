#include "FormFonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <iterator>

namespace FormFonts {

namespace {

// Faces that stand in for "MS Sans Serif" where it is not installed (Wine,
// Linux), best first: what Windows itself maps it to, then the common
// sans-serif faces of other systems. Never a serif one: the window was laid
// out for a sans-serif dialog face, and a serif face is what a font lookup
// left to itself may land on.
constexpr const char *SansSerifStandIns[] = {
    "Microsoft Sans Serif", "Tahoma",      "Segoe UI",  "Arial",
    "Liberation Sans",      "DejaVu Sans", "Noto Sans", "Helvetica",
};

bool IsStandIn(const QString &face)
{
    return std::any_of(std::begin(SansSerifStandIns), std::end(SansSerifStandIns),
                       [&](const char *name) { return face == QLatin1String(name); });
}

// A face that the font database knows by name but draws in another face that
// is no stand-in: a Windows alias (MS Shell Dlg and the like) whose target is
// not installed, as under Wine, where it lands on a serif face.
bool IsAliasOfAMissingFace(const QString &face)
{
    if (!QFontDatabase::hasFamily(face))
        return false;
    const QString drawn = QFontInfo(QFont(face)).family();
    return drawn.compare(face, Qt::CaseInsensitive) != 0 && !IsStandIn(drawn);
}

// `font` in `face`, with a sans-serif stand-in behind it for when that face
// is not installed; left to itself, Qt could pick a serif face.
QFont WithSansSerifStandIn(QFont font, const QString &face)
{
    QStringList families;
    if (!IsAliasOfAMissingFace(face))
        families << face;
    const auto *standIn =
        std::find_if(std::begin(SansSerifStandIns), std::end(SansSerifStandIns),
                     [](const char *name) { return QFontDatabase::hasFamily(name); });
    if (standIn != std::end(SansSerifStandIns))
        families << QString::fromLatin1(*standIn);
    font.setFamilies(families);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace

QFont FormFont()
{
    QFont font = WithSansSerifStandIn(QFont(), QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    return font;
}

QFont StatusBarFont(const QWidget *statusBar)
{
    const QFont system = QApplication::font(statusBar);
    return WithSansSerifStandIn(system, system.family());
}

} // namespace FormFonts
