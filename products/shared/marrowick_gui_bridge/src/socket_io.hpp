// The bridge's socket calls: none of them ever waits.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace marrowick_gui_bridge {

std::string errno_text(int error);
bool would_block(int error) noexcept;

// Sends without waiting: the bytes taken (0 when the socket would block) or the error.
std::expected<std::size_t, std::string> send_some(int fd, std::string_view first, std::string_view second = {});

// Receives without waiting into `buffer`: the bytes read, 0 at the end of the stream, none
// when nothing is there, or the error.
std::expected<std::optional<std::size_t>, std::string> receive_some(int fd, char* buffer, std::size_t size);

// Whether the peer has closed its side of the connection (or the connection has failed).
bool peer_closed_its_side(int fd);

// The bytes the kernel holds for reading on `fd`.
std::size_t bytes_to_read(int fd);

// Reads and throws away what is there, at most `budget` bytes; false when the peer closed or
// the connection failed.
bool discard_input(int fd, std::size_t& budget);

}  // namespace marrowick_gui_bridge
