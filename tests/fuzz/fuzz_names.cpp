// convertfilename and matchname on any specification and any text. Outputs go into buffers of
// exactly the documented size, so a byte too many is a sanitizer report. The split must come out
// the same when the name is written over the specification or one byte before it, as callers do.
#include <cstdint>
#include <cstring>
#include <vector>

#include "drive/drive.h"
#include "tests/fuzz/checks.h"

namespace {

// The matching rule as stated: equality before wildcards, '?' never matches the end, and a '*'
// followed by more pattern matches only a non-empty tail. Written as a table over (text
// position, pattern position), so that it stays fast whatever the pattern.
int reference(const unsigned char* text, const unsigned char* pattern)
{
    std::size_t n = std::strlen(reinterpret_cast<const char*>(text));
    std::size_t m = std::strlen(reinterpret_cast<const char*>(pattern));
    // match[i][j]: text from i matches pattern from j. Filled from the ends backwards.
    std::vector<std::vector<int>> match(n + 1, std::vector<int>(m + 1, 0));
    for (std::size_t i = n + 1; i-- > 0;)
        for (std::size_t j = m + 1; j-- > 0;) {
            unsigned char t = text[i], p = pattern[j];
            int result = 0;
            if (t == p || (p == '?' && t))
                result = t ? match[i + 1][j + 1] : 1;
            else if (p == '*') {
                if (!pattern[j + 1])
                    result = 1;
                else
                    for (std::size_t k = i; k < n && !result; ++k)
                        result = match[k][j + 1];
            }
            match[i][j] = result;
        }
    return match[0][0];
}

struct split {
    std::vector<unsigned char> name = std::vector<unsigned char>(17), type = std::vector<unsigned char>(4);
    unsigned char mode = 0xEE, state = 0xEE;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    constexpr unsigned char separators[] = {',', '=', '/'};
    unsigned char separator = separators[data[0] % 3];
    ++data, --size;
    // The specification runs to the first zero byte (at most 255 bytes, as received); what
    // follows is a text to match, as long as an entry's name field.
    std::size_t speclength = 0;
    while (speclength < size && speclength < 255 && data[speclength])
        ++speclength;
    std::vector<unsigned char> spec(data, data + speclength);
    spec.push_back(0);
    const std::uint8_t* rest = data + speclength + (speclength < size);
    std::size_t restlength = size - std::min(size, speclength + 1);
    std::vector<unsigned char> text(rest, rest + std::min<std::size_t>(restlength, 16));
    text.push_back(0);

    split apart;
    convertfilename(spec.data(), separator, &apart.state, apart.name.data(), apart.type.data(), &apart.mode);
    if (std::strlen(reinterpret_cast<char*>(apart.name.data())) > 16)
        fuzzcheck::fail("name longer than 16");
    if (std::strlen(reinterpret_cast<char*>(apart.type.data())) > 3)
        fuzzcheck::fail("type longer than 3");
    if (apart.state > 3)
        fuzzcheck::fail("scan state");

    // The name over the specification, and one byte before it.
    for (std::size_t offset : {0u, 1u}) {
        std::vector<unsigned char> shared(offset + spec.size());
        std::memcpy(shared.data() + offset, spec.data(), spec.size());
        split same;
        convertfilename(shared.data() + offset, separator, &same.state, shared.data(), same.type.data(), &same.mode);
        if (std::strcmp(reinterpret_cast<char*>(shared.data()), reinterpret_cast<char*>(apart.name.data())) != 0 ||
            std::strcmp(reinterpret_cast<char*>(same.type.data()), reinterpret_cast<char*>(apart.type.data())) != 0 ||
            same.mode != apart.mode)
            fuzzcheck::fail("the split depends on where the name is written");
    }

    const unsigned char* name = apart.name.data();
    if (matchname(text.data(), name) != reference(text.data(), name))
        fuzzcheck::fail("matchname differs from the rule (name)");
    if (matchname(text.data(), apart.type.data()) != reference(text.data(), apart.type.data()))
        fuzzcheck::fail("matchname differs from the rule (type)");
    if (matchname(text.data(), text.data()) != 1)
        fuzzcheck::fail("a text does not match itself");
    return 0;
}
