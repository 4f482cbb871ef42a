// The text a command reads and writes: the process's standard streams, or buffers of its own (a
// shell line's, a test's). The tool writes through stdio rather than C++ streams: the runtime
// builds its locale for the first stream, and that costs every process more than its commands'
// own start (the tool carries its own copy of the runtime, which no other module's start shares).
#pragma once

#include <charconv>
#include <concepts>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace zr::cli {

class TextWriter {
  public:
    virtual ~TextWriter() = default;
    virtual void Write(std::string_view text) = 0;
    virtual void Flush() {}

    TextWriter& operator<<(std::string_view text) {
        Write(text);
        return *this;
    }
    TextWriter& operator<<(char c) {
        Write(std::string_view(&c, 1));
        return *this;
    }
    // Integers in decimal, as a stream writes them (characters and bools are not numbers here).
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, signed char> &&
             !std::same_as<T, unsigned char>) TextWriter&
    operator<<(T value) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        Write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
        return *this;
    }
};

// Each write goes to the file at once, as a stream kept in step with stdio does.
class FileWriter final : public TextWriter {
  public:
    explicit FileWriter(std::FILE* file) : file_(file) {}
    void Write(std::string_view text) override;
    void Flush() override;

  private:
    std::FILE* file_;
};

class StringWriter final : public TextWriter {
  public:
    void Write(std::string_view text) override { text_.append(text); }
    const std::string& str() const { return text_; }

  private:
    std::string text_;
};

class TextReader {
  public:
    virtual ~TextReader() = default;
    // The next line without its '\n' (the last may have none); false at the end of the input.
    virtual bool ReadLine(std::string* line) = 0;
};

class FileReader final : public TextReader {
  public:
    explicit FileReader(std::FILE* file) : file_(file) {}
    bool ReadLine(std::string* line) override;

  private:
    std::FILE* file_;
};

class StringReader final : public TextReader {
  public:
    explicit StringReader(std::string text = {}) : text_(std::move(text)) {}
    bool ReadLine(std::string* line) override;

  private:
    std::string text_;
    std::size_t at_ = 0;
};

}  // namespace zr::cli
