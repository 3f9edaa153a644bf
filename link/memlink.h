// A link for tests that is not a cable: the link contract over in-memory bytes, so that the
// request handlers run in-process, deterministically and fast. A missing byte is a timeout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace memlink {

// Queue bytes as the client sends them.
void feed(std::span<const std::uint8_t> bytes);
void feed(std::initializer_list<std::uint8_t> bytes);
// The bytes the server has sent since the last take(); clears them.
std::vector<std::uint8_t> take();
// Drop everything queued and sent, clear tout and any stall.
void reset();
// A client that stops taking bytes: the server's sends after the next n time out.
void stallsends(std::size_t n);
// Serve requests until the queued bytes are used up, as the command loop does, handing each
// command byte to the server's dispatch (given by the caller: the link sits below the server).
void serve(void (*dispatch)(unsigned char command));

} // namespace memlink
