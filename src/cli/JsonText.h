#pragma once
// The JSON that --list and --test print: numbers as Qt writes them, strings
// in the safe form of SafeText (valid JSON for any text, nothing raw that a
// terminal would act on), objects on one line, and the layout that both
// documents share, written as the run goes so that a script reading the pipe
// sees each exchange as it happens:
//
//   {"program": ..., "driver": ...,
//    "some": ..., "members": ...,
//    "list": [
//     {...},
//     {...}
//    ],
//    "errors": [...],
//    "exit_status": 0}

#include <QString>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace JsonText {

std::string String(const QString &text);
std::string Number(double value);
std::string Integer(std::uint64_t value);
std::string Bool(bool value);
inline constexpr const char *Null = "null";

// The members of one object, in the order added.
class Object {
public:
    Object &Add(const char *key, const std::string &value);
    // "key": value, "key": value
    const std::string &Members() const { return members_; }
    // {"key": value, "key": value}
    std::string Text() const { return "{" + members_ + "}"; }

private:
    std::string members_;
};

// [a, b], on one line.
std::string Array(const std::vector<std::string> &items);

class Document {
public:
    // Writes the first line's start: the program and the driver.
    Document(std::ostream &out, const QString &program, const QString &driver);
    // Members on a line of their own.
    void Line(const Object &members);
    // A list with one item a line.
    void BeginList(const char *key);
    void Item(const std::string &value);
    void EndList();
    // The failures and the exit status, and the document's end.
    void End(const std::string &errors, int exitStatus);

private:
    std::ostream &out_;
    bool listEmpty_ = true;
};

} // namespace JsonText
