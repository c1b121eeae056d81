// A caller's command line, any arguments, through the parser of both
// programs; and --expect's hex and --count's number held against readings
// of our own. A refusal quotes what it was given with nothing that acts on
// the terminal; what is taken stays in its bounds.

#include "CommandLine.h"
#include "DeviceAccess.h"
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "TextChecks.h"

#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

const CommandLine::Syntax RealProgram{"usb-module-tester", true};
const CommandLine::Syntax Demo{"usb-module-tester-demo", false};

// Compares the whole 16-bit unit, so a character outside ASCII gives -1 rather than being cut down
// to something that looks like a digit.
int HexDigit(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hex digit pairs, white space allowed between them, as the help says.
std::optional<std::vector<std::uint8_t>> HexBytes(const QString &text)
{
    std::vector<int> digits;
    for (const QChar c : text) {
        // Blanks are dropped even inside a pair: "4 1" gives the one byte 0x41. A line break is
        // not dropped and is refused.
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t'))
            continue;
        const int digit = HexDigit(c.unicode());
        if (digit < 0)
            return std::nullopt;
        digits.push_back(digit);
    }
    // Blanks alone count as empty, an odd digit would leave half a byte, and a value may fill the
    // buffer exactly.
    if (digits.empty() || digits.size() % 2 != 0 || digits.size() / 2 > DeviceAccess::BufferSize)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    // The even count keeps i + 1 in range; "3f" gives 3 * 16 + 15 = 63.
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(digits[i] * 16 + digits[i + 1]));
    return bytes;
}

// A count as people write one: decimal digits, 1 to 4294967295.
std::optional<std::uint32_t> Count(const QString &text)
{
    // " +7 " reads as 7, while "++7" and "+ 7" fail the digit test below.
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1Char('+')))
        digits.remove(0, 1);
    if (digits.isEmpty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        // The cap lies above the largest count, yet low enough that value * 10 + 9 cannot wrap 64
        // bits. A number of any length thus stays too large while its remaining characters are
        // still checked.
        value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c.unicode() - '0'),
                                        std::uint64_t{1} << 40);
    }
    if (value == 0 || value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// The options are looked at only when there is no error, so a refused command line promises
// nothing about them.
void CheckParsed(const CommandLine::Parsed &parsed)
{
    Require(TextChecks::ShowsNothingThatActs(parsed.error),
            "a refusal shows nothing that acts on the terminal", parsed.error);
    if (!parsed.error.empty())
        return;
    const CommandLine::Options &options = parsed.options;
    Require(options.count >= 1, "at least one exchange");
    Require(options.expect.size() <= DeviceAccess::BufferSize, "no more expected than is read");
    if (options.action == CommandLine::Action::Test)
        Require(!options.description.isEmpty(), "a module to open");
}

} // namespace

// The first byte picks both the program and the check: 4 has the tested bit set, so Demo, and 4 %
// 3 = 1, so --expect. Empty input gives mode 0 and a single empty argument. With no zero byte in
// the text, indexOf returns -1 and left(-1) keeps all of it as the value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::uint8_t mode = input.Byte();
    const CommandLine::Syntax &syntax = (mode & 4) != 0 ? Demo : RealProgram;
    QStringList arguments{QString::fromLatin1(syntax.name)};
    const std::string rest = input.Rest();
    const QString all = QString::fromUtf8(rest.data(), static_cast<qsizetype>(rest.size()));
    // An argument of a real command line ends at its first zero byte.
    const QString value = all.left(all.indexOf(QChar(0)));
    switch (mode % 3) {
    case 0: {
        // Arguments apart at each zero byte.
        for (const QString &argument : all.split(QChar(0)))
            arguments.append(argument);
        CheckParsed(CommandLine::Parse(syntax, arguments));
        break;
    }
    case 1: {
        arguments << QStringLiteral("--test") << QStringLiteral("--expect=") + value;
        const CommandLine::Parsed parsed = CommandLine::Parse(syntax, arguments);
        CheckParsed(parsed);
        const auto bytes = HexBytes(value);
        // Checked both ways: a value that only one of the two readings takes aborts. Any error
        // counts as a refusal of the value, so the other arguments must be acceptable on their
        // own.
        Require(parsed.error.empty() == bytes.has_value(), "--expect takes exactly hex bytes",
                parsed.error);
        if (bytes)
            Require(parsed.options.expect == *bytes, "--expect reads the bytes written");
        break;
    }
    default: {
        arguments << QStringLiteral("--test") << QStringLiteral("--count=") + value;
        const CommandLine::Parsed parsed = CommandLine::Parse(syntax, arguments);
        CheckParsed(parsed);
        const auto count = Count(value);
        Require(parsed.error.empty() == count.has_value(), "--count takes exactly a count",
                parsed.error);
        // Agreeing to take "4294967295" is not enough; it must also arrive unwrapped.
        if (count)
            Require(parsed.options.count == *count, "--count reads the number written");
        break;
    }
    }
    return 0;
}
