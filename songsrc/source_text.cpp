// Checks a song source's bytes before the TOML parser sees them: well-formed UTF-8, no control
// characters, and characters beyond ASCII only inside strings and comments.
#include "songsrc/source_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "songsrc/song_error.h"
#include "songsrc/stack_thread.h"

namespace kestrune {

namespace {

// Length of the well-formed UTF-8 sequence at text[i] and its code point, or 0 when the bytes
// there are not one (stray continuation byte, overlong form, surrogate, above U+10FFFF, cut off).
size_t decode(std::string_view text, size_t i, uint32_t& cp) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t b = byte(i);
    size_t n = 0;
    uint32_t least = 0;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        n = 2, cp = b & 0x1F, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3, cp = b & 0x0F, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4, cp = b & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - i < n) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (byte(i + k) & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// The stack the parser runs on. At the deepest nesting allowed it needs under 128 KB (inline
// tables, about 1.5 KB a level), and under 512 KB in a sanitizer build: a wide margin.
constexpr size_t PARSER_STACK_BYTES = size_t{8} << 20;

enum class Context { Code, Comment, Basic, Literal, MultiBasic, MultiLiteral };

// How deep the parser will nest what the text declares, counted as the code is scanned: each
// table header segment, dotted key segment, array and inline table is a level. The parser and
// the table it builds recurse once per level, so a bound here bounds their stack. The dot of a
// float or a time counts as a level too, which costs one level at most.
class Nesting {
  public:
    // Takes one character of code (not of a string or comment) and the last one before it that
    // was not a space; false when the text has gone deeper than MAX_SOURCE_NESTING.
    bool step(char ch, char last) {
        switch (ch) {
            case '.':
                ++run_;
                break;
            case '[':
            case '{':
                if (ch == '[' && count_ == 0 && last == '\n') {
                    header_ = true, headerDepth_ = 0, base_ = 0;
                    if (!push(1)) return false;
                } else if (!push(top() + key_ + run_ + 1)) {
                    return false;
                }
                key_ = 0, run_ = 0;
                break;
            case ']':
            case '}':
                headerDepth_ = std::max(headerDepth_, top() + run_);
                if (count_ > 0) --count_;
                if (header_ && count_ == 0) base_ = headerDepth_, header_ = false;
                key_ = 0, run_ = 0;
                break;
            case '=':
                key_ = run_, run_ = 0;
                break;
            case ',':
            case '\n':
                key_ = 0, run_ = 0;
                break;
            default:
                break;
        }
        return top() + key_ + run_ <= MAX_SOURCE_NESTING;
    }

  private:
    int top() const { return count_ > 0 ? open_[count_ - 1] : base_; }
    bool push(int depth) {
        if (depth > MAX_SOURCE_NESTING) return false;
        open_[count_++] = depth;  // depths grow by at least one per open level: count_ <= depth
        return true;
    }

    int open_[MAX_SOURCE_NESTING + 1] = {};  // the depth inside each open bracket
    int count_ = 0;
    int base_ = 0;         // the depth of the table the last header opened
    int key_ = 0;          // dots of the key whose value is being read
    int run_ = 0;          // dots since the last delimiter
    bool header_ = false;  // inside a table header
    int headerDepth_ = 0;  // the deepest level the header being read reaches
};

struct Scanner {
    std::string_view text;
    const std::string& path;
    size_t at = 0;
    int line = 1;

    [[noreturn]] void fail(const std::string& what) const {
        failAt(path, line, what + " (byte " + std::to_string(at) + ")");
    }
    bool startsWith(std::string_view s) const { return text.substr(at).starts_with(s); }
    // Steps over a closing triple quote and the up to two quotes of content it may follow.
    void close(char quote) {
        at += 3;
        for (int k = 0; k < 2 && at < text.size() && text[at] == quote; ++k) ++at;
    }

    // Steps over one character; returns its code point.
    uint32_t next() {
        uint32_t cp = 0;
        const size_t n = decode(text, at, cp);
        if (n == 0) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", static_cast<uint8_t>(text[at]));
            fail(std::string("invalid UTF-8: byte ") + hex + " does not start a whole character");
        }
        // TOML allows no control characters but tab and line ends, and the parser misreads what
        // follows one (a NUL let it classify a later character it cannot handle).
        if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0x7F) {
            char u[16];
            std::snprintf(u, sizeof u, "U+%04X", static_cast<unsigned>(cp));
            fail(std::string("control character ") + u + " is not allowed in a song source");
        }
        at += n;
        if (cp == '\n') ++line;
        return cp;
    }
    // Refuses a character beyond ASCII where the parser classifies characters as whitespace or
    // key characters: TOML allows them only in strings and comments.
    void requireAscii(const char* where) {
        if (at < text.size() && static_cast<uint8_t>(text[at]) >= 0x80) {
            uint32_t cp = 0;
            decode(text, at, cp);
            char u[16];
            std::snprintf(u, sizeof u, "U+%04X", static_cast<unsigned>(cp));
            fail(std::string("character ") + u + " " + where +
                 "; characters beyond ASCII belong in strings and comments");
        }
    }
};

}  // namespace

void checkSourceText(std::string_view text, const std::string& path) {
    Scanner s{text, path};
    if (s.startsWith("\xEF\xBB\xBF")) s.at = 3;  // a byte order mark is allowed
    Context c = Context::Code;
    char last = '\n';  // the last character in code other than a space: where a token starts
    Nesting nesting;
    while (s.at < text.size()) {
        switch (c) {
            case Context::Code: {
                s.requireAscii("outside a string or comment");
                // A quote opens a string only where a key or value may start; after a bare
                // token the parser reads it as part of that token.
                const bool stringMayStart =
                    std::string_view("=[{,.\n").find(last) != std::string_view::npos;
                if (stringMayStart && s.startsWith("\"\"\"")) {
                    s.at += 3, c = Context::MultiBasic;
                } else if (stringMayStart && s.startsWith("'''")) {
                    s.at += 3, c = Context::MultiLiteral;
                } else {
                    const size_t at = s.at;
                    const uint32_t ch = s.next();
                    if (!nesting.step(static_cast<char>(ch), last)) {
                        s.at = at;
                        s.fail("keys, tables and arrays nest more than " +
                               std::to_string(MAX_SOURCE_NESTING) + " levels deep");
                    }
                    if (ch == '#') c = Context::Comment;
                    if (ch == '"' && stringMayStart) c = Context::Basic;
                    if (ch == '\'' && stringMayStart) c = Context::Literal;
                    if (ch != ' ' && ch != '\t' && ch != '\r') last = static_cast<char>(ch);
                }
                break;
            }
            case Context::Comment:
                if (s.next() == '\n') {
                    nesting.step('\n', last);  // a line end only ends a key and value
                    c = Context::Code, last = '\n';
                }
                break;
            case Context::Literal: {
                const uint32_t ch = s.next();
                if (ch == '\'' || ch == '\n') c = Context::Code, last = '\'';
                break;
            }
            case Context::MultiLiteral:
                if (s.startsWith("'''")) {
                    s.close('\''), c = Context::Code, last = '\'';
                } else {
                    s.next();
                }
                break;
            case Context::Basic:
            case Context::MultiBasic: {
                const bool multi = c == Context::MultiBasic;
                if (multi && s.startsWith("\"\"\"")) {
                    s.close('"'), c = Context::Code, last = '"';
                    break;
                }
                const uint32_t ch = s.next();
                if (!multi && (ch == '"' || ch == '\n')) c = Context::Code, last = '"';
                if (ch != '\\') break;
                // An escape: the parser classifies the next character, and after a backslash
                // that ends a line, the first character past the skipped whitespace.
                s.requireAscii("after a backslash");
                if (s.at < text.size()) {
                    const char e = text[s.at];
                    if (multi && (e == ' ' || e == '\t' || e == '\r' || e == '\n')) {
                        while (s.at < text.size() && (text[s.at] == ' ' || text[s.at] == '\t' ||
                                                      text[s.at] == '\r' || text[s.at] == '\n'))
                            s.next();
                        s.requireAscii("after a line-ending backslash");
                    } else {
                        s.next();
                    }
                }
                break;
            }
        }
    }
}

toml::table parseSourceText(std::string_view text, const std::string& path) {
    checkSourceText(text, path);
    const auto parse = [&](std::string_view t) {
        try {
            return toml::parse(t, path);
        } catch (const toml::parse_error& e) {
            failAt(path, static_cast<int>(e.source().begin.line), std::string(e.description()));
        }
    };
    // The parser must never classify a character beyond ASCII outside string and comment text
    // (some reach a fault in its tables), and telling where strings are takes the parser itself.
    // So a shadow copy, each such byte replaced by '`' (valid only in strings and comments),
    // is parsed first: if it parses, the real text takes the same path; if not, its error
    // stands, found without the parser ever meeting one of those characters.
    std::string shadow(text);
    const size_t bom = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;  // the parser skips it itself
    for (size_t i = bom; i < shadow.size(); ++i) {
        if (static_cast<uint8_t>(shadow[i]) >= 0x80) shadow[i] = '`';
    }
    // The parser recurses once per level of nesting; on a stack of its own it is safe whatever
    // the caller has left (a plugin host's worker thread may have 1 MB or less).
    toml::table root;
    runWithStack(PARSER_STACK_BYTES, [&] {
        parse(shadow);
        root = parse(text);
    });
    return root;
}

}  // namespace kestrune
