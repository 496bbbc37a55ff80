/*
 * Checks a sound file's container structure for truncation or damage, answering with a short
 * phrase that begins "truncated" or "damaged", or with an empty string when it finds nothing.
 * containerDamage picks one walker per Container value. Each walker opens the file on its own
 * through File, which closes it on every return, and gets the size from sizeOf. It then steps
 * through the format's top-level units (Ogg pages, RIFF or CAF chunks, MP4 boxes, MPEG frames, the
 * Matroska header and segment) by their declared lengths, comparing them with the bytes actually
 * present. Some walkers, such as the WAV and MP3 ones, return empty at anything they do not
 * follow.
 */
#include "file_structure.h"

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace fxtools {

namespace {

struct Closer {
    // Lets unique_ptr call fclose, so every early return in the walkers closes its file.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, Closer>;

// The file's size, with the file left at its start; -1 when unknown.
off_t sizeOf(std::FILE* file) {
    // fseeko and ftello work in off_t, so sizes beyond a long's range fit wherever off_t is 64
    // bits.
    if (fseeko(file, 0, SEEK_END) != 0) return -1;
    const off_t size = ftello(file);
    // Rewinding lets wavDamage and mp3Damage read the first bytes with fread straight after.
    return fseeko(file, 0, SEEK_SET) == 0 ? size : -1;
}

// Ogg's checksum: CRC-32 with the polynomial 0x04C11DB7, unreflected, from 0.
uint32_t oggChecksum(const unsigned char* bytes, size_t count, uint32_t crc = 0) {
    // Entry i is i placed in the top byte and shifted through eight bit steps, xoring the
    // polynomial whenever a set bit leaves the top; the table is built once, on the first call.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) != 0 ? r << 1 ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    // Each byte is xored into the top byte of the running CRC to pick a table entry. Passing the
    // header's CRC in as crc lets the body continue the same checksum.
    for (size_t i = 0; i < count; ++i) crc = crc << 8 ^ table[(crc >> 24 ^ bytes[i]) & 0xFF];
    return crc;
}

} // namespace

std::string oggDamage(const std::string& path) {
    const File file(std::fopen(path.c_str(), "rb"));
    if (!file) return "truncated (it cannot be opened again)";
    std::map<uint32_t, bool> ended; // by stream serial number: its last page seen
    // Holds the 27 fixed header bytes plus up to 255 lacing values, since the segment count is one
    // byte; the body buffer holds the largest page, 255 segments of 255 bytes.
    unsigned char header[27 + 255];
    std::array<unsigned char, 255 * 255> body{};
    for (off_t at = 0;;) {
        const size_t got = std::fread(header, 1, 27, file.get());
        // Zero bytes at a page boundary is the normal end of the file.
        if (got == 0) break;
        // A page must start with "OggS" and stream version 0; a header shorter than 27 bytes means
        // the file stops mid-page.
        if (got < 27 || std::memcmp(header, "OggS", 4) != 0 || header[4] != 0)
            return got < 27 ? "truncated (it ends inside an Ogg page)"
                            : "damaged (no Ogg page where one should begin, at byte " + std::to_string(at) + ")";
        const size_t segments = header[26];
        if (std::fread(header + 27, 1, segments, file.get()) != segments)
            return "truncated (it ends inside an Ogg page)";
        size_t length = 0;
        // The body length is the sum of the lacing values: 3 segments of 255, 255 and 10 give 520
        // bytes.
        for (size_t k = 0; k < segments; ++k) length += header[27 + k];
        if (std::fread(body.data(), 1, length, file.get()) != length) return "truncated (it ends inside an Ogg page)";
        uint32_t stated = 0;
        // The stored checksum is little-endian in bytes 22–25. The field is zeroed because the
        // checksum is computed over the page with it set to 0.
        for (int k = 25; k >= 22; --k) stated = stated << 8 | header[k];
        std::memset(header + 22, 0, 4);
        if (oggChecksum(body.data(), length, oggChecksum(header, 27 + segments)) != stated)
            return "damaged (an Ogg page at byte " + std::to_string(at) + " fails its checksum)";
        uint32_t serial = 0;
        // The serial number is little-endian in bytes 14–17, and bit 0x04 of the header-type byte
        // marks a stream's last page. Each page overwrites its stream's entry, so only the final
        // page counts.
        for (int k = 17; k >= 14; --k) serial = serial << 8 | header[k];
        ended[serial] = (header[5] & 0x04) != 0;
        // This offset of the next page is used in messages; the example page above advances it by
        // 27 + 3 + 520 = 550 bytes.
        at += static_cast<off_t>(27 + segments + length);
    }
    // Every stream seen must have ended with its end-of-stream page; a file with no page at all is
    // reported as truncated.
    for (const auto& [serial, end] : ended)
        if (!end) return "truncated (its last Ogg page does not end the stream)";
    return ended.empty() ? "truncated (no Ogg page)" : "";
}

std::string wavDamage(const std::string& path) {
    const File file(std::fopen(path.c_str(), "rb"));
    const off_t size = file ? sizeOf(file.get()) : -1;
    unsigned char bytes[12];
    // A file that cannot be read or does not start with "RIFF" gets no verdict here.
    if (size < 12 || std::fread(bytes, 1, 12, file.get()) != 12 || std::memcmp(bytes, "RIFF", 4) != 0) return "";
    bool data = false;
    // Chunks start after the 12-byte RIFF header; each one has a four-character id and a
    // little-endian 32-bit length.
    for (off_t at = 12; at + 8 <= size;) {
        if (fseeko(file.get(), at, SEEK_SET) != 0 || std::fread(bytes, 1, 8, file.get()) != 8) break;
        const uint32_t length =
            static_cast<uint32_t>(bytes[4] | bytes[5] << 8 | bytes[6] << 16) | static_cast<uint32_t>(bytes[7]) << 24;
        if (std::memcmp(bytes, "data", 4) == 0) {
            // A second data chunk is the only damage this walk reports.
            if (data) return "damaged (a second data chunk)";
            data = true;
            if (length == 0 || length == 0xFFFFFFFFu) break; // written as a stream: data to the end
        }
        // Chunks are padded to even length: starting at 12, a 17-byte chunk puts the next one at
        // 12 + 8 + 17 + 1 = 38.
        at += 8 + static_cast<off_t>(length) + (length & 1);
    }
    return "";
}

std::string cafDamage(const std::string& path) {
    const File file(std::fopen(path.c_str(), "rb"));
    const off_t size = file ? sizeOf(file.get()) : -1;
    unsigned char bytes[12];
    // Each CAF chunk header is a four-character type and a big-endian 64-bit size. An unopenable
    // file (size -1) skips the walk and gets the message at the end.
    for (off_t at = 8; size >= 0 && at + 12 <= size;) { // after "caff", version and flags
        if (fseeko(file.get(), at, SEEK_SET) != 0 || std::fread(bytes, 1, 12, file.get()) != 12) break;
        uint64_t length = 0;
        for (int i = 4; i < 12; ++i) length = length << 8 | bytes[i];
        const bool data = std::memcmp(bytes, "data", 4) == 0;
        const auto room = static_cast<uint64_t>(size - at - 12);
        // The data chunk settles the answer: an all-ones size means it runs to the end of the
        // file; any other size must fit in the bytes after its header.
        if (data) return length == ~uint64_t{0} || length <= room ? "" : "truncated (its data chunk is cut short)";
        // A chunk before the data that overruns the file stops the walk, which gives the same
        // result as finding no data chunk at all.
        if (length > room) break;
        at += 12 + static_cast<off_t>(length);
    }
    return "truncated (it ends before its sound data)";
}

std::string mp4Damage(const std::string& path) {
    const File file(std::fopen(path.c_str(), "rb"));
    const off_t size = file ? sizeOf(file.get()) : -1;
    unsigned char box[16];
    for (off_t at = 0; size >= 0 && at < size;) {
        if (size - at < 8 || fseeko(file.get(), at, SEEK_SET) != 0 || std::fread(box, 1, 8, file.get()) != 8)
            return "truncated (it ends inside a box header)";
        // A box begins with its big-endian 32-bit size, which counts the header, followed by a
        // four-character type.
        uint64_t length = static_cast<uint64_t>(box[0]) << 24 | box[1] << 16 | box[2] << 8 | box[3];
        if (length == 0) return ""; // to the end of the file
        if (length == 1) {          // a 64-bit size follows
            if (std::fread(box + 8, 1, 8, file.get()) != 8) return "truncated (it ends inside a box header)";
            length = 0;
            for (int i = 8; i < 16; ++i) length = length << 8 | box[i];
        }
        // A box smaller than a header, or reaching past the file's end, is named by its type in
        // the message. The walk passes only when the boxes end exactly at the file's end, or when
        // a size-0 box ends it.
        if (length < 8 || length > static_cast<uint64_t>(size - at))
            return "truncated (its '" + std::string(reinterpret_cast<const char*>(box + 4), 4) +
                   "' box reaches past the file's end)";
        at += static_cast<off_t>(length);
    }
    // size is -1 only when the file could not be opened or measured.
    return size >= 0 ? "" : "truncated (it cannot be opened again)";
}

std::string mp3Damage(const std::string& path) {
    const File file(std::fopen(path.c_str(), "rb"));
    const off_t size = file ? sizeOf(file.get()) : -1;
    unsigned char h[10];
    off_t at = 0;
    // An ID3v2 tag first: its size in 7-bit bytes, and a footer when flagged.
    if (size >= 10 && std::fread(h, 1, 10, file.get()) == 10 && std::memcmp(h, "ID3", 3) == 0)
        at = 10 + (h[5] & 0x10 ? 10 : 0) +
             (static_cast<off_t>(h[6] & 0x7F) << 21 | (h[7] & 0x7F) << 14 | (h[8] & 0x7F) << 7 | (h[9] & 0x7F));
    // Indexed by MPEG-1 or not, then by 3 − layer bits (layer bits 3, 2 and 1 are Layers I, II and
    // III), then by the header's bit-rate index.
    static constexpr int kBitRates[2][3][16] = {
        // MPEG-1: layers I, II, III (kb/s)
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
        // MPEG-2 and 2.5
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
    // Sample rates by the header's rate index; the shift below halves them for MPEG-2 and quarters
    // them for MPEG-2.5.
    static constexpr int kRates[3] = {44100, 48000, 32000};
    while (size >= 0 && at < size) {
        if (size - at < 4) return "truncated (it ends inside an MPEG frame header)";
        if (fseeko(file.get(), at, SEEK_SET) != 0 || std::fread(h, 1, 4, file.get()) != 4) return "";
        // Tags at the end: ID3v1, APE, Lyrics.
        if (std::memcmp(h, "TAG", 3) == 0 || std::memcmp(h, "APET", 4) == 0 || std::memcmp(h, "LYRI", 4) == 0)
            return "";
        // version 3 is MPEG-1, 2 is MPEG-2, 0 is MPEG-2.5 and 1 is reserved. Reserved values,
        // free-format bit rates and a missing sync all fall to the check below.
        const int version = h[1] >> 3 & 3, layer = h[1] >> 1 & 3, bitRate = h[2] >> 4, rate = h[2] >> 2 & 3;
        if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || version == 1 || layer == 0 || bitRate == 0 || bitRate == 15 ||
            rate == 3)
            return ""; // not a frame this walk follows: left to the decoder
        const bool mpeg1 = version == 3;
        const int hertz = kRates[rate] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
        const int kbps = kBitRates[mpeg1 ? 0 : 1][3 - layer][bitRate], padding = h[2] >> 1 & 1;
        const off_t length = layer == 3 ? (12 * kbps * 1000 / hertz + padding) * 4
                                        : (layer == 1 && !mpeg1 ? 72 : 144) * kbps * 1000 / hertz + padding;
        // A frame that announces more bytes than remain is the sign of truncation; a file that
        // ends exactly after a frame passes.
        if (length > size - at) return "truncated (it ends inside its last MPEG frame)";
        at += length;
    }
    return "";
}

std::string matroskaDamage(const std::string& path) {
    const File file(std::fopen(path.c_str(), "rb"));
    const off_t size = file ? sizeOf(file.get()) : -1;
    // An EBML number: its first byte's leading zeros say how many bytes
    // follow; a size of all ones is unknown.
    bool unknown = false;
    // With keepMarker the length marker bit stays in the value, because element IDs are compared
    // that way; sizes drop it. As a side effect, unknown describes the number just read.
    auto number = [&](bool keepMarker) -> uint64_t {
        const int first = std::fgetc(file.get());
        // EOF gives -1, and a zero first byte would need more than 8 bytes; both return all ones,
        // which matches neither ID checked below.
        if (first <= 0) return ~uint64_t{0}; // no byte, or a number of more than 8
        int length = 1;
        while ((first & (0x80 >> (length - 1))) == 0) ++length;
        const int bits = first & (0xFF >> length);
        uint64_t value = static_cast<uint64_t>(keepMarker ? first : bits);
        unknown = bits == (0xFF >> length);
        for (int i = 1; i < length; ++i) {
            const int c = std::fgetc(file.get());
            if (c < 0) return ~uint64_t{0};
            unknown = unknown && c == 0xFF;
            value = value << 8 | static_cast<uint64_t>(c);
        }
        return value;
    };
    if (size < 0 || number(true) != 0x1A45DFA3) return "damaged (no Matroska header)";
    const uint64_t headerSize = number(false);
    // unknown is tested before the next number call resets it, so here it refers to headerSize;
    // the header's body is then skipped to reach the segment's ID.
    if (unknown || headerSize > static_cast<uint64_t>(size) ||
        fseeko(file.get(), ftello(file.get()) + static_cast<off_t>(headerSize), SEEK_SET) != 0 ||
        number(true) != 0x18538067)
        return "damaged (no Matroska segment after its header)";
    const uint64_t segmentSize = number(false);
    const off_t at = ftello(file.get());
    // The segment passes when its size is unknown or when it fits within the bytes after its size
    // field.
    if (unknown || (at <= size && segmentSize <= static_cast<uint64_t>(size - at))) return "";
    return "truncated (the file holds " + std::to_string(size - at) + " bytes of the " + std::to_string(segmentSize) +
           " its segment announces)";
}

// Container::other, and any value the switch does not name, get an empty answer: no check is made.
std::string containerDamage(Container container, const std::string& path) {
    switch (container) {
    case Container::ogg: return oggDamage(path);
    case Container::wav: return wavDamage(path);
    case Container::caf: return cafDamage(path);
    case Container::mp4: return mp4Damage(path);
    case Container::mp3: return mp3Damage(path);
    case Container::matroska: return matroskaDamage(path);
    case Container::other: return {};
    }
    return {};
}

} // namespace fxtools
