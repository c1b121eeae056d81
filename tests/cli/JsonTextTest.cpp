// The layout that --list and --test print their JSON in: one line for the
// program and the driver, one for other members, one item a line in a list,
// the failures and the exit status last; strings escaped as JSON wants.

#include "JsonText.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

TEST(JsonText, DocumentsKeepTheirLineLayout)
{
    for (const int items : {0, 2}) {
        std::ostringstream out;
        JsonText::Document document(out, QStringLiteral("prog"),
                                    QStringLiteral("simulated module"));
        document.Line(
            JsonText::Object().Add("count", JsonText::Integer(2)).Add("ok", JsonText::Bool(true)));
        document.BeginList("exchanges");
        for (int i = 1; i <= items; ++i)
            document.Item(JsonText::Object().Add("index", JsonText::Integer(i)).Text());
        document.EndList();
        document.End(JsonText::Array({}), 2);
        const std::string list = items == 0 ? "[]" : "[\n  {\"index\": 1},\n  {\"index\": 2}\n ]";
        EXPECT_EQ(out.str(), "{\"program\": \"prog\", \"driver\": \"simulated module\",\n"
                             " \"count\": 2, \"ok\": true,\n"
                             " \"exchanges\": " +
                                 list +
                                 ",\n"
                                 " \"errors\": [],\n"
                                 " \"exit_status\": 2}\n");
    }
}

TEST(JsonText, ValuesAreWrittenAsJsonWantsThem)
{
    EXPECT_EQ(JsonText::String(QStringLiteral("a \"b\" \\ ł\n")), "\"a \\\"b\\\" \\\\ ł\\n\"");
    EXPECT_EQ(JsonText::Number(1.5), "1.5");
    EXPECT_EQ(JsonText::Integer(4294967295u), "4294967295");
    EXPECT_EQ(JsonText::Bool(false), "false");
    EXPECT_EQ(JsonText::Array({"1", JsonText::Null}), "[1, null]");
    EXPECT_EQ(JsonText::Object().Text(), "{}");
}

} // namespace
