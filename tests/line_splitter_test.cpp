// The framing rules alone: the same streams cut into chunks every way that
// matters, no sockets and no waits.
#include "server/line_splitter.h"

#include <gtest/gtest.h>

namespace {

using K = Framed::Kind;

struct SplitCase {
    const char* name;
    std::string stream;
    std::vector<Framed> out;  // what comes out, in order, the end of stream included
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

// Feeds the stream in chunks of `size` bytes, then ends it; stops at an error
// as the reader does.
std::vector<Framed> split(const std::string& stream, std::size_t size) {
    LineSplitter s;
    std::vector<Framed> out;
    for (std::size_t pos = 0; pos < stream.size(); pos += size) {
        s.push(std::string_view(stream).substr(pos, size));
        while (auto f = s.next()) {
            out.push_back(*f);
            if (f->kind != K::line) return out;
        }
    }
    if (auto f = s.finish()) out.push_back(*f);
    return out;
}

class Splitting : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Splitting, SameLinesWhateverTheChunks) {
    const SplitCase& c = GetParam();
    for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                             std::size_t{8192}, c.stream.size() + 1})
        EXPECT_EQ(split(c.stream, size), c.out) << "chunks of " << size;
}

const std::string AT_BOUND(MAX_LINE_BYTES - 1, 'x');  // with its LF: exactly the bound

INSTANTIATE_TEST_SUITE_P(
    Framing, Splitting,
    ::testing::Values(
        SplitCase{"lf", "123\n", {{K::line, "123"}}},
        SplitCase{"crlf", "123\r\n", {{K::line, "123"}}},
        SplitCase{"inner_cr_kept", "1\r2\n", {{K::line, "1\r2"}}},
        SplitCase{"one_cr_removed", "12\r\r\n", {{K::line, "12\r"}}},
        SplitCase{"cr_at_end_of_stream_kept", "123\r", {{K::line, "123\r"}}},
        SplitCase{"empty_lines_come_out_empty", "\n\r\n", {{K::line, ""}, {K::line, ""}}},
        SplitCase{
            "several_lines", "A1\nB2\nC3", {{K::line, "A1"}, {K::line, "B2"}, {K::line, "C3"}}},
        SplitCase{"multibyte_split_anywhere", "Жук😀\n", {{K::line, "Жук😀"}}},
        SplitCase{
            "invalid_utf8_ends_it", "ok\n\xFF\nafter\n", {{K::line, "ok"}, {K::invalid_utf8, ""}}},
        SplitCase{"overlong_form_ends_it", "\xC0\xAF\n", {{K::invalid_utf8, ""}}},
        SplitCase{"surrogate_ends_it", "\xED\xA0\x80\n", {{K::invalid_utf8, ""}}},
        SplitCase{
            "cut_character_at_end_ends_it", "ok\n\xD0", {{K::line, "ok"}, {K::invalid_utf8, ""}}},
        SplitCase{"at_the_bound", AT_BOUND + "\n", {{K::line, AT_BOUND}}},
        SplitCase{
            "over_the_bound", "a\n" + AT_BOUND + "x\nb\n", {{K::line, "a"}, {K::too_long, ""}}},
        SplitCase{"endless_line", std::string(MAX_LINE_BYTES + 1, 'z'), {{K::too_long, ""}}},
        SplitCase{"nothing", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Splitter, PartialLineWaitsForTheRest) {
    LineSplitter s;
    s.push("40063");
    EXPECT_FALSE(s.next());
    EXPECT_FALSE(s.next());  // asking again changes nothing
    s.push("81333931\n");
    EXPECT_EQ(s.next(), (Framed{K::line, "4006381333931"}));
    EXPECT_FALSE(s.finish());
}

}  // namespace
