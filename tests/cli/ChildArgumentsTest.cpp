// The command line that --all and --watch give each module's child: the
// recording options go through as the user gave them, and the child, which
// reads them with the same parser, comes to the same place to keep its
// record.

#include "ChildArguments.h"
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const CommandLine::Syntax RealProgram{"usb-module-tester", true};
const ModuleListing::Module Module{"uniwersalny modul usb", "UMU00002", "1-1.2", "/dev/ttyUSB1"};

CommandLine::Options Parsed(const QStringList &arguments)
{
    const CommandLine::Parsed parsed =
        CommandLine::Parse(RealProgram, QStringList{"usb-module-tester"} + arguments);
    EXPECT_EQ(parsed.error, "") << arguments.join(' ').toStdString();
    return parsed.options;
}

// The arguments after the module's own, where the options of a test end.
QStringList RecordingPart(const QStringList &child)
{
    const qsizetype description = child.indexOf(QStringLiteral("--description"));
    QStringList part = child.mid(description + 2);
    const qsizetype module = part.indexOf(QStringLiteral("--location"));
    return part.mid(0, module);
}

TEST(ChildArguments, PassTheRecordingOptionsAsGiven)
{
    const struct {
        QStringList parent;
        QStringList recording; // what the child gets for them, in order
    } cases[] = {
        {{"--all"}, {}},
        {{"--all", "--record"}, {"--record"}},
        {{"--watch", "--record"}, {"--record"}},
        // --database implies --record in the child as in the parent.
        {{"--all", "--database", "/srv/line/results.sqlite"},
         {"--database", "/srv/line/results.sqlite"}},
        {{"--all", "--record", "--database=relative.sqlite"}, {"--database", "relative.sqlite"}},
#ifndef _WIN32 // no PostgreSQL driver there, and the option is refused
        // As given, password and all: the child needs it as much as the
        // parent, and the parent's own command line shows it already.
        {{"--watch", "--database=postgresql://line:secret@db.example/results?sslmode=require"},
         {"--database", "postgresql://line:secret@db.example/results?sslmode=require"}},
#endif
        {{"--all", "--record", "--station-name", "line 2", "--operator", "Zofia Łęcka"},
         {"--record", "--station-name", "line 2", "--operator", "Zofia Łęcka"}},
        // Names that look like options stay values.
        {{"--all", "--record", "--operator", "-anna"}, {"--record", "--operator", "-anna"}},
        // Nobody named: the child's default is the same nobody.
        {{"--all", "--record", "--operator="}, {"--record"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.parent.join(' ').toStdString());
        const CommandLine::Options parent = Parsed(c.parent);
        const QStringList child =
            ChildArguments::For(parent, Module, QStringLiteral("--driver=serial"));
        EXPECT_EQ(RecordingPart(child), c.recording) << child.join(' ').toStdString();
        EXPECT_EQ(child.mid(0, 2), (QStringList{"--test", "--json"}));
        EXPECT_EQ(child.mid(child.size() - 2), (QStringList{"--location", "1-1.2"}));

        const CommandLine::Options read = Parsed(child);
        EXPECT_EQ(read.action, CommandLine::Action::Test);
        EXPECT_EQ(read.record, parent.record);
        EXPECT_EQ(read.stationName, parent.stationName);
        EXPECT_EQ(read.operatorName, parent.operatorName);
        ASSERT_EQ(read.database.has_value(), parent.database.has_value());
        if (parent.database) {
            EXPECT_EQ(read.database->kind, parent.database->kind);
            EXPECT_EQ(read.database->sqlitePath, parent.database->sqlitePath);
            EXPECT_EQ(read.database->server.password, parent.database->server.password);
            EXPECT_EQ(read.database->server.options, parent.database->server.options);
        }
    }
}

} // namespace
