#pragma once
// Writes JSON text straight into a string, in one of two layouts: compact (command answers and
// events) or with a two-blank indent (the workspace document). Both layouts come from the same
// calls, so a record's members are listed once for both.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar::app {

// Appends the text as a JSON string: quotation mark, backslash and control characters escaped,
// everything else as it stands; bytes that are not valid UTF-8 become U+FFFD.
void append_json_string(std::string& out, std::string_view text);

class JsonWriter {
  public:
    enum class Layout { Compact, Pretty };

    JsonWriter(std::string& out, Layout layout) : out_(out), pretty_(layout == Layout::Pretty) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // The next value written is this member's.
    void key(std::string_view name);

    void number(std::uint64_t n);
    void boolean(bool b);
    void string(std::string_view text);
    void null();

  private:
    void before_value();
    void separate();
    void open(char bracket);
    void close(char bracket);
    void new_line();

    std::string& out_;
    bool pretty_;
    bool after_key_ = false;
    // One entry per open object or array: whether anything has been written into it yet.
    std::vector<bool> filled_;
};

}  // namespace quelmar::app
