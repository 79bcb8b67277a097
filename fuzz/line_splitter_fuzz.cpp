// Feeds arbitrary bytes in arbitrary chunks to the line splitter and compares
// what comes out with a small reference model of the framing rules, written
// without the splitter's buffering: split the whole stream at LFs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "server/line_splitter.h"

namespace {

// UTF-8 by the book: shortest forms, no surrogates, nothing past U+10FFFF.
bool reference_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) {
            n = 1, cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2, cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3, cp = b & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;  // cut short
        for (std::size_t k = 1; k <= n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::vector<Framed> reference(std::string_view stream) {
    std::vector<Framed> out;
    while (!stream.empty()) {
        const std::size_t lf = stream.find('\n');
        const std::size_t len = lf == std::string_view::npos ? stream.size() : lf + 1;
        if (len > MAX_LINE_BYTES) {
            out.push_back({Framed::Kind::too_long, {}});
            return out;
        }
        std::string line(stream.substr(0, len));
        stream.remove_prefix(len);
        if (!reference_utf8(line)) {
            out.push_back({Framed::Kind::invalid_utf8, {}});
            return out;
        }
        if (lf != std::string_view::npos) {
            line.pop_back();
            if (!line.empty() && line.back() == '\r') line.pop_back();
        }
        out.push_back({Framed::Kind::line, line});
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first byte chooses the chunk sizes. The second may put a run of bytes
    // of about the bound's length in front, so lines end right at, before and
    // after the bound; the rest of the input follows it.
    const unsigned chunk_seed = data[0];
    std::string stream;
    if (data[1] & 1) stream.assign(MAX_LINE_BYTES - 4 + (data[1] >> 1) % 8, 'x');
    stream.append(reinterpret_cast<const char*>(data + 2), size - 2);

    LineSplitter splitter;
    std::vector<Framed> got;
    std::size_t pos = 0;
    unsigned seed = chunk_seed;
    bool ended = false;
    while (pos < stream.size() && !ended) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t chunk = 1 + (seed >> 16) % 9000;
        splitter.push(std::string_view(stream).substr(pos, chunk));
        pos += chunk;
        while (auto f = splitter.next()) {
            got.push_back(*f);
            if (f->kind != Framed::Kind::line) ended = true;
        }
    }
    if (!ended)
        if (auto f = splitter.finish()) got.push_back(*f);

    if (got != reference(stream)) std::abort();
    return 0;
}
