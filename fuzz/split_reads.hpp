// The input of the fuzz targets that check that a reader of a connection reads the same
// however the bytes arrive: one byte n (0-15), n chunk lengths (1-256 each, used in turn),
// then the bytes of the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

struct SplitReads {
  std::vector<std::size_t> lengths;  // none: the bytes arrive in one read
  std::string_view bytes;

  static std::optional<SplitReads> from(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return std::nullopt;
    const std::size_t count = data[0] % 16;
    if (size < 1 + count) return std::nullopt;
    SplitReads input;
    for (std::size_t i = 0; i < count; ++i) input.lengths.push_back(std::size_t{data[1 + i]} + 1);
    input.bytes = std::string_view(reinterpret_cast<const char*>(data) + 1 + count, size - 1 - count);
    return input;
  }

  // What `read(bytes, lengths)` makes of the bytes read whole, after checking (abort) that it
  // makes the same of them in this input's chunks and a byte at a time.
  template <class Read, class Same>
  auto read_alike(Read read, Same same) const {
    auto whole = read(bytes, std::vector<std::size_t>{});
    if (!same(whole, read(bytes, lengths)) || !same(whole, read(bytes, std::vector<std::size_t>{1}))) std::abort();
    return whole;
  }

  // The reads: `read(chunk)` for each, in order, the lengths taken in turn.
  template <class Read>
  static void each(std::string_view bytes, const std::vector<std::size_t>& lengths, Read read) {
    std::size_t next = 0;
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t length = lengths.empty() ? bytes.size() : lengths[next++ % lengths.size()];
      if (!read(bytes.substr(at, length))) return;
      at += length;
    }
  }
};
