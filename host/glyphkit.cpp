// glyphkit: printf-style formatting of UTF-16 text into a display buffer of
// kDisplayTextUnits units. The format is narrowed to bytes, formatted in the
// "C" manner, and widened again; a result too long for the buffer is cut.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "bridge.h"

extern "C" int32_t sxprintf(uint16_t* out, const uint16_t* format, ...) {
    if (out == nullptr || format == nullptr) return 0;
    std::string narrow;
    for (const uint16_t* p = format; *p != 0; ++p) narrow.push_back(*p < 0x100 ? static_cast<char>(*p) : '?');
    char text[host::kDisplayTextUnits];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(text, sizeof text, narrow.c_str(), args);
    va_end(args);
    if (written < 0) {
        out[0] = 0;
        return 0;
    }
    size_t units = 0;
    for (; text[units] != 0; ++units) out[units] = static_cast<unsigned char>(text[units]);
    out[units] = 0;
    return static_cast<int32_t>(units);
}

std::string host::fromUtf16(const uint16_t* text) {
    std::string utf8;
    for (; text != nullptr && *text != 0; ++text) {
        const uint16_t unit = *text;
        if (unit < 0x80) {
            utf8.push_back(static_cast<char>(unit));
        } else if (unit < 0x800) {
            utf8.push_back(static_cast<char>(0xC0 | (unit >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        } else {
            utf8.push_back(static_cast<char>(0xE0 | (unit >> 12)));
            utf8.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        }
    }
    return utf8;
}
