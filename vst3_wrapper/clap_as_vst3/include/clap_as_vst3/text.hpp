// Text conversions between the CLAP side (UTF-8) and the VST3 side (UTF-16 in fixed fields).
//
//     Steinberg::Vst::String128 title;
//     clap_as_vst3::utf8_to_utf16("Threshold", title, 128);   // always NUL-terminated
//     std::string name = clap_as_vst3::utf16_to_utf8(title, 128);
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace clap_as_vst3 {

// Decodes UTF-8 into at most capacity - 1 UTF-16 units and a terminating zero. Stops, keeping
// what was written, at a malformed or cut-short sequence, a surrogate value, a value above
// 0x10FFFF, or a value that needs a surrogate pair when fewer than two units of room remain.
// Returns the number of units written before the zero.
std::size_t utf8_to_utf16(std::string_view text, char16_t* out, std::size_t capacity) noexcept;

// Encodes at most max_units UTF-16 units (stopping at a zero) as UTF-8; an unpaired
// surrogate becomes U+FFFD.
std::string utf16_to_utf8(const char16_t* text, std::size_t max_units);

// Copies text into a fixed char field of `size` bytes, cut at the last whole UTF-8 character
// that leaves room for the terminating zero.
void copy_cut(char* field, std::size_t size, std::string_view text) noexcept;

}  // namespace clap_as_vst3
