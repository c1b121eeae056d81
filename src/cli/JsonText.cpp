/*
 * Builds JSON as text, piece by piece, so that a long run can be written out while it goes on. A
 * Document opens its brace when constructed, takes lines and lists in between, and is complete
 * only after End(). Values passed in are inserted as they are and must already be valid JSON.
 */
#include "JsonText.h"

#include "SafeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <ostream>

namespace JsonText {

namespace {

// One JSON value as Qt writes it.
std::string Value(const QJsonValue &value)
{
    // The value is wrapped in an array, which QJsonDocument can write, and the brackets are cut
    // off: "[1.5]" has 5 characters, and the 3 from position 1 are "1.5".
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2).toStdString();
}

} // namespace

std::string String(const QString &text) { return SafeText::JsonString(text); }

std::string Number(double value) { return Value(QJsonValue(value)); }

std::string Integer(std::uint64_t value) { return std::to_string(value); }

std::string Bool(bool value) { return value ? "true" : "false"; }

Object &Object::Add(const char *key, const std::string &value)
{
    if (!members_.empty())
        members_ += ", ";
    members_ += String(QString::fromLatin1(key)) + ": " + value;
    return *this;
}

std::string Array(const std::vector<std::string> &items)
{
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : ", ") + items[i];
    return text + "]";
}

Document::Document(std::ostream &out, const QString &program, const QString &driver) : out_(out)
{
    out_ << "{" << Object().Add("program", String(program)).Add("driver", String(driver)).Members();
}

// Starts with a comma, which is right because the constructor has already written members.
void Document::Line(const Object &members) { out_ << ",\n " << members.Members(); }

void Document::BeginList(const char *key)
{
    out_ << ",\n " << String(QString::fromLatin1(key)) << ": [";
    listEmpty_ = true;
}

void Document::Item(const std::string &value)
{
    // The comma goes before an item, not after, since the last item is not known in advance. One
    // flag serves the document, so lists cannot be nested.
    out_ << (listEmpty_ ? "\n  " : ",\n  ") << value;
    listEmpty_ = false;
}

void Document::EndList() { out_ << (listEmpty_ ? "]" : "\n ]"); }

void Document::End(const std::string &errors, int exitStatus)
{
    out_ << ",\n " << Object().Add("errors", errors).Members() << ",\n "
         << Object().Add("exit_status", std::to_string(exitStatus)).Members() << "}\n";
}

} // namespace JsonText
