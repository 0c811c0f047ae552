// What the fuzz targets share: turning the fuzzer's bytes into text and
// numbers, and stopping loudly when a property does not hold.
#pragma once

#include <QString>
#include <QStringView>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// A readable rendering of any text for a failure message: printable ASCII as
// it is, everything else as \uXXXX, so that the report shows what went in.
inline std::string show(QStringView text)
{
    std::string out = "\"";
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7f && u != u'"' && u != u'\\') {
            out.push_back(char(u));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(u));
            out += buf;
        }
    }
    return out + "\"";
}

// A property failed: say which and with what, then stop so that libFuzzer
// keeps the input that did it.
[[noreturn]] inline void fail(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::fputs("property violated: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}

// The typed text as an error message can quote it: NUL shown as the
// replacement character, since a message is also a C string, and a lone
// surrogate, which UTF-8 cannot spell, as '?'.
inline QString asQuoted(QStringView text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
        } else if (c.isSurrogate()) {
            out += u'?';
        } else if (c == u'\0') {
            out += QChar::ReplacementCharacter;
        } else {
            out += c;
        }
    }
    return out;
}

// Whether both spellings of an error message, the text shown and the C
// string of what(), quote the typed text whole.
inline bool quotes(const QString& shown, const char* what, QStringView text)
{
    const QString quoted = u'"' + asQuoted(text) + u'"';
    return shown.contains(quoted) && QString::fromUtf8(what).contains(quoted);
}

// Reads the fuzzer's bytes front to back; past the end every read gives 0,
// so that any input is a valid one.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }
    std::size_t left() const { return size_ - at_; }

    std::uint8_t byte() { return empty() ? 0 : data_[at_++]; }
    std::uint16_t u16() { return std::uint16_t(byte() | (byte() << 8)); }
    std::uint64_t u64()
    {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= std::uint64_t(byte()) << (8 * i);
        return v;
    }

    // Up to n of the next bytes, one character per byte, as the port gives them.
    QString latin1(std::size_t n)
    {
        n = std::min(n, left());
        const QString s = QString::fromLatin1(reinterpret_cast<const char*>(data_ + at_), qsizetype(n));
        at_ += n;
        return s;
    }

    // All that is left as text. Its first byte chooses how the rest is read:
    // one character per byte as the port gives them, or UTF-16 code units so
    // that typed text can hold any character, lone surrogates included.
    QString text()
    {
        if (byte() % 2 == 0)
            return latin1(left());
        QString s;
        while (left() >= 2)
            s += QChar(u16());
        at_ = size_;
        return s;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

} // namespace fuzz
