// Text from outside in the form each place takes safely: a terminal line, a
// window, JSON. Ordinary names come out as they went in; what would act on
// a terminal or break a line shows as an escape; bytes that are no
// character show as what they are.

#include "SafeText.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <string>

// Readable failure messages for texts.
static void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

using SafeText::AsText;
using SafeText::ForTerminal;
using SafeText::ForWindow;

struct Form {
    const char *what;
    std::string bytes;
    NameEncoding code;
    std::string terminal;
    QString window;
    QString text; // AsText
};

TEST(SafeText, NamesInEachForm)
{
    constexpr NameEncoding Utf8 = NameEncoding::Utf8;
    constexpr NameEncoding Cp1250 = NameEncoding::Windows1250;
    const QString fffd(QChar(0xFFFD));
    const Form forms[] = {
        // Nothing changes for what a module is usually called.
        {"an ordinary name", "uniwersalny modul usb", Utf8, "uniwersalny modul usb",
         QStringLiteral("uniwersalny modul usb"), QStringLiteral("uniwersalny modul usb")},
        {"Polish letters, an emoji", "modu\xc5\x82 \xf0\x9f\x98\x80", Utf8,
         "modu\xc5\x82 \xf0\x9f\x98\x80", QStringLiteral("moduł 😀"), QStringLiteral("moduł 😀")},
        {"quotes and a percent sign", "\"%s\" 100% 'x'", Utf8, "\"%s\" 100% 'x'",
         QStringLiteral("\"%s\" 100% 'x'"), QStringLiteral("\"%s\" 100% 'x'")},
        // What would act on a terminal.
        {"ESC sequences", "\x1b[2J\x1b]0;x\x07", Utf8, R"(\x1b[2J\x1b]0;x\x07)",
         QStringLiteral("\\x1b[2J\\x1b]0;x\\x07"), QStringLiteral("\x1b[2J\x1b]0;x\x07")},
        {"a line end and a carriage return", "a\nb\rc\td", Utf8, R"(a\x0ab\x0dc\x09d)",
         QStringLiteral("a\\x0ab\\x0dc\\x09d"), QStringLiteral("a\nb\rc\td")},
        {"DEL and the C1 CSI",
         "a\x7f\xc2\x9b"
         "b",
         Utf8, "a\\x7f\\u009bb", QStringLiteral("a\\x7f\\u009bb"),
         QStringLiteral("a\x7f\u009b") + QStringLiteral("b")},
        {"line and paragraph separators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         Utf8, "a\\u2028b\\u2029", QStringLiteral("a\\u2028b\\u2029"),
         QStringLiteral("a\u2028b\u2029")},
        {"a right-to-left override and an isolate",
         // NOLINTNEXTLINE(misc-misleading-bidirectional): the override is the case
         "\xe2\x80\xae"
         "abc\xe2\x81\xa6",
         Utf8, "\\u202eabc\\u2066", QStringLiteral("\\u202eabc\\u2066"),
         QStringLiteral("\u202e") + QStringLiteral("abc\u2066")},
        // Backslashes double on the terminal only, where they would be
        // mistaken for an escape.
        {"a backslash", "C:\\x1b", Utf8, "C:\\\\x1b", QStringLiteral("C:\\x1b"),
         QStringLiteral("C:\\x1b")},
        // Bytes that are not UTF-8.
        {"a broken byte", "a\xc5z", Utf8, "a\\xc5z", QStringLiteral("a") + fffd + "z",
         QStringLiteral("a") + fffd + "z"},
        {"a sequence cut short", "\xe2\x82", Utf8, "\\xe2\\x82", fffd + fffd, fffd + fffd},
        {"an overlong slash", "\xc0\xaf", Utf8, "\\xc0\\xaf", fffd + fffd, fffd + fffd},
        {"a surrogate in UTF-8", "\xed\xa0\x80", Utf8, R"(\xed\xa0\x80)", fffd + fffd + fffd,
         fffd + fffd + fffd},
        {"past U+10FFFF", "\xf4\x90\x80\x80", Utf8, R"(\xf4\x90\x80\x80)",
         fffd + fffd + fffd + fffd, fffd + fffd + fffd + fffd},
        {"a broken byte before a good character", "\xf0\xc5\x82", Utf8, "\\xf0\xc5\x82",
         fffd + QStringLiteral("ł"), fffd + QStringLiteral("ł")},
        // The maker's library's code page.
        {"Polish letters in Windows-1250", "modu\xb3 \xb9", Cp1250, "modu\xc5\x82 \xc4\x85",
         QStringLiteral("moduł ą"), QStringLiteral("moduł ą")},
        {"an unassigned byte and ESC in Windows-1250", "\x81\x1b\x80", Cp1250,
         "\\x81\\x1b\xe2\x82\xac", fffd + QStringLiteral("\\x1b€"), fffd + QStringLiteral("\x1b€")},
        {"an empty name", "", Utf8, "", QString(), QString()},
    };
    for (const Form &form : forms) {
        SCOPED_TRACE(form.what);
        EXPECT_EQ(ForTerminal(form.bytes, form.code), form.terminal);
        EXPECT_EQ(ForWindow(form.bytes, form.code), form.window);
        EXPECT_EQ(AsText(form.bytes, form.code), form.text);
    }
}

// Reasons and arguments: text already, from the system's or the caller's
// code.
TEST(SafeText, TextsThatAreNoNames)
{
    EXPECT_EQ(ForTerminal(QStringLiteral("sleep\x1b[31m\n")), "sleep\\x1b[31m\\x0a");
    EXPECT_EQ(ForWindow(QStringLiteral("a\u2029b")), QStringLiteral("a\\u2029b"));
    // A surrogate alone cannot be shown, nor written as UTF-8.
    const QString lone = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    EXPECT_EQ(ForTerminal(lone), "a\\ud800b");
    EXPECT_EQ(ForWindow(lone), QStringLiteral("a\\ud800b"));
    EXPECT_EQ(SafeText::LocalForTerminal("/dev/tty\x1b"), R"(/dev/tty\x1b)");
#if !defined(_WIN32)
    // There the system's own code is UTF-8, and a byte that is none shows
    // as what it is.
    EXPECT_EQ(SafeText::LocalForTerminal("/dev/tty\xff"), R"(/dev/tty\xff)");
#endif
}

TEST(SafeText, JsonStringsAreExactValidAndShowNothingRaw)
{
    const QString lone = QStringLiteral("a") + QChar(0xDC00);
    const struct {
        QString text;
        std::string json;
    } cases[] = {
        {QStringLiteral("moduł \"x\" \\ %s"), "\"moduł \\\"x\\\" \\\\ %s\""},
        {QStringLiteral("\n\r\t\b\f"), R"("\n\r\t\b\f")"},
        {QStringLiteral("\x1b[31m\x7f\u009b"), R"("\u001b[31m\u007f\u009b")"},
        {QStringLiteral("\u2028\u202e"), R"("\u2028\u202e")"},
        {QStringLiteral("😀"), "\"😀\""},
        {lone, "\"a\xef\xbf\xbd\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        const std::string json = SafeText::JsonString(c.text);
        EXPECT_EQ(json, c.json);
        QJsonParseError error{};
        const QJsonDocument parsed =
            QJsonDocument::fromJson(QByteArray::fromStdString("[" + json + "]"), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << json;
        if (c.text != lone) {
            EXPECT_EQ(parsed.array().at(0).toString(), c.text);
        }
    }
}

} // namespace
