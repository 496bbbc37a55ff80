// What a container's own structure tells of a file that the libraries would
// read as a shorter one: each check returns why the file is cut or damaged
// ("truncated (...)", "damaged (...)"), or nothing when it holds all it
// announces.
#pragma once

#include <string>

namespace fxtools {

// Ogg (Vorbis, Opus, FLAC in Ogg): every page whole and passing its
// checksum, one after another to the file's end, and every stream begun
// also ended. Ogg states no length; a cut file ends without the last mark.
std::string oggDamage(const std::string& path);

// WAV: one data chunk (a second one, of any size, is read by each library
// differently: as silence, or as more sound).
std::string wavDamage(const std::string& path);

// CAF: every chunk up to the audio data within the file, and the data
// chunk's size too (-1: to the end, written as a stream).
std::string cafDamage(const std::string& path);

// MP4, QuickTime and their kin: every top-level box within the file.
std::string mp4Damage(const std::string& path);

// MP3: MPEG frames one after another to the file's end (or to a tag there);
// a cut file ends inside its last frame. Where the frames cannot be
// followed (free-format bit rates, junk between them), the decoder judges.
std::string mp3Damage(const std::string& path);

// Matroska and WebM: the whole segment the header announces (one of
// unknown size, written as a stream, is taken as whole).
std::string matroskaDamage(const std::string& path);

// The containers above, however a library names them.
enum class Container { ogg, wav, caf, mp4, mp3, matroska, other };

// The check above for `container`; nothing for the others.
std::string containerDamage(Container container, const std::string& path);

} // namespace fxtools
