// Deep nesting in song sources: refused before the parser recurses, whatever the caller's stack.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "songsrc/song_compiler.h"
#include "songsrc/song_error.h"
#include "songsrc/source_text.h"
#include "songsrc/stack_thread.h"

namespace kestrune {
namespace {

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const std::string_view p : parts) out += p;
    return out;
}

// Texts whose deepest value lies inside `levels` tables and arrays, one of each way to nest.
struct Shape {
    const char* what;
    std::string (*text)(int levels);
};
const Shape SHAPES[] = {
    {"dotted key",
     [](int n) {
         return cat({"a", repeat(".a", n), " = 1\n"});
     }},
    {"table header",
     [](int n) {
         return cat({"[a", repeat(".a", n - 1), "]\nx = 1\n"});
     }},
    {"array of tables",
     [](int n) {
         return cat({"[[a", repeat(".a", n - 2), "]]\nx = 1\n"});
     }},
    {"inline tables",
     [](int n) {
         return cat({"x = ", repeat("{a = ", n), "1", repeat("}", n)});
     }},
    {"arrays",
     [](int n) {
         return cat({"x = ", repeat("[", n), "1", repeat("]", n), "\n"});
     }},
    {"arrays over lines",
     [](int n) {
         return cat({"x = ", repeat("[\n", n), "1", repeat("\n]", n), "\n"});
     }},
    {"all together",
     [](int n) {
         // A header of 4 tables, a dotted key through 3 more, then arrays and inline tables.
         std::string open, close;
         for (int i = 0; i < n - 7; ++i) {
             open += i % 2 ? "{b = " : "[";
             close += i % 2 ? "}" : "]";
         }
         const std::string reversed(close.rbegin(), close.rend());
         return cat({"[h.h.h.h] # a comment\n# another\nk.k.k.k = ", open, "1", reversed, "\n"});
     }},
};

std::string refusal(const std::string& text) {
    try {
        parseSourceText(text, "deep.toml");
    } catch (const SongError& e) {
        return e.what();
    }
    return "";
}

TEST(SourceNesting, TheDeepestAllowedParsesAndOneMoreLevelIsRefused) {
    for (const Shape& s : SHAPES) {
        EXPECT_EQ(refusal(s.text(MAX_SOURCE_NESTING)), "") << s.what;
        const std::string message = refusal(s.text(MAX_SOURCE_NESTING + 1));
        EXPECT_NE(message.find("deep.toml:"), std::string::npos) << s.what << ": " << message;
        EXPECT_NE(message.find(": keys, tables and arrays nest more than 64 levels deep (byte "),
                  std::string::npos)
            << s.what << ": " << message;
    }
}

// Dots, brackets and braces inside strings and comments, and the dots of numbers, are no levels.
TEST(SourceNesting, OnlyCodeCounts) {
    const std::string many = repeat("[{.", 200);
    std::string floats;
    for (int i = 0; i < 200; ++i) floats += cat({"d", std::to_string(i), " = 1.5\n"});
    const std::string text =
        cat({"a = \"", many, "\"\nb = '", many, "'\n# ", many, "\nc = \"\"\"\n", many, "\n\"\"\"\n",
             floats, "e = [", repeat("1.5, ", 200), "]\n"});
    EXPECT_EQ(refusal(text), "");
}

// The shapes that crashed the parser with the default 8 MB stack: refused, with the line.
TEST(SourceNesting, ThousandsOfLevelsAreRefusedWithoutCrashing) {
    for (const Shape& s : SHAPES) {
        const std::string message = refusal(s.text(40000));
        EXPECT_NE(message.find("nest more than 64 levels deep"), std::string::npos) << s.what;
    }
    try {
        compileSongText(cat({"[song]\n", SHAPES[0].text(40000)}), "bank.toml");
        ADD_FAILURE() << "accepted";
    } catch (const SongError& e) {
        EXPECT_NE(std::string(e.what()).find("bank.toml:2: keys, tables and arrays nest"),
                  std::string::npos)
            << e.what();
    }
}

// A plugin host may compile a bank or a saved state on a worker thread with a small stack.
TEST(SourceNesting, ParsingIsSafeOnASmallCallerStack) {
    for (const size_t stack : {size_t{1} << 20, size_t{64} << 10}) {
        runWithStack(stack, [] {
            for (const Shape& s : SHAPES) {
                EXPECT_EQ(refusal(s.text(MAX_SOURCE_NESTING)), "") << s.what;
                EXPECT_NE(refusal(s.text(5000)), "") << s.what;
                EXPECT_NE(refusal(s.text(40000)), "") << s.what;
            }
        });
    }
}

// Recursion whose frames all stay in use: each level reads its own frame after the deeper ones.
[[gnu::noinline]] int depthReached(int levels) {
    volatile char frame[1024];
    frame[levels % 1024] = 1;
    const int deeper = levels == 0 ? 0 : depthReached(levels - 1) + 1;
    return deeper + frame[levels % 1024] - 1;
}

TEST(StackThread, GivesTheWorkItsOwnStackAndPassesOnWhatItThrows) {
    // 4 MB of frames, from a caller with 256 KB.
    runWithStack(size_t{256} << 10, [] {
        int reached = 0;
        runWithStack(size_t{8} << 20, [&] { reached = depthReached(4096); });
        EXPECT_EQ(reached, 4096);
    });
    EXPECT_THROW(runWithStack(size_t{1} << 20, [] { throw SongError("x"); }), SongError);
}

}  // namespace
}  // namespace kestrune
