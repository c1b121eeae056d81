// Device names shown in the code their driver gives them in, in each form.

#include "DeviceNames.h"
#include "DeviceAccess.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class DeviceNamesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        table.name = "names in UTF-8";
        table.nameEncoding = NameEncoding::Utf8;
        DeviceAccess::UseDriver(&table);
    }
    void TearDown() override { DeviceAccess::ResetState(); }

    DriverTable table{};
};

// The layer keeps 49 bytes of a name; a character that the cut split in two
// is left out rather than shown as a stray sign, and nothing else changes.
TEST_F(DeviceNamesTest, Utf8NameCutInsideACharacterLosesThatCharacterOnly)
{
    const std::string x48(48, 'x');
    const std::string x47(47, 'x');
    const std::string x46(46, 'x');
    const QString shown48 = QString::fromStdString(x48);
    struct Row {
        const char *what;
        std::string name;
        QString shown;
    };
    const Row rows[] = {
        {"a short name", "modu\xc5\x82 usb", QStringLiteral("modu\u0142 usb")},
        {"ł cut after its first byte", x48 + "\xc5", shown48},
        {"€ cut after one byte", x48 + "\xe2", shown48},
        {"€ cut after two bytes", x47 + "\xe2\x82", QString::fromStdString(x47)},
        {"😀 cut after three bytes", x46 + "\xf0\x9f\x98", QString::fromStdString(x46)},
        {"a whole ł as the last two bytes", x47 + "\xc5\x82",
         QString::fromStdString(x47) + QStringLiteral("\u0142")},
        {"a whole € as the last three bytes", x46 + "\xe2\x82\xac",
         QString::fromStdString(x46) + QStringLiteral("\u20ac")},
        {"a broken byte inside a short name stays visible", "a\xc5z", QStringLiteral("a\ufffdz")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(DeviceNames::ForWindow(row.name), row.shown);
        EXPECT_EQ(DeviceNames::AsText(row.name), row.shown);
        EXPECT_EQ(QString::fromStdString(DeviceNames::ForTerminal(row.name)),
                  QString(row.shown).replace(QChar(0xFFFD), QStringLiteral("\\xc5")));
    }
}

TEST_F(DeviceNamesTest, Windows1250NamesAreNeverCutShorter)
{
    table.nameEncoding = NameEncoding::Windows1250;
    const std::string name = std::string(48, 'x') + "\xb3"; // ł in Windows-1250
    EXPECT_EQ(DeviceNames::ForWindow(name),
              QString::fromStdString(std::string(48, 'x')) + QStringLiteral("\u0142"));
}

// The same bytes are another text in the other code: each form takes the
// driver's.
TEST_F(DeviceNamesTest, EveryFormReadsTheNameInItsDriversCode)
{
    const std::string name = "modu\xb3\x1b"; // "moduł" and ESC in Windows-1250
    EXPECT_EQ(DeviceNames::ForWindow(name), QStringLiteral("modu\ufffd\\x1b"));
    EXPECT_EQ(DeviceNames::ForTerminal(name), "modu\\xb3\\x1b");
    table.nameEncoding = NameEncoding::Windows1250;
    EXPECT_EQ(DeviceNames::ForWindow(name), QStringLiteral("modu\u0142\\x1b"));
    EXPECT_EQ(DeviceNames::ForTerminal(name), "modu\u0142\\x1b");
    EXPECT_EQ(DeviceNames::AsText(name), QStringLiteral("modu\u0142\x1b"));
}

} // namespace
