// What must hold after any input, whatever the server made of it. A broken promise aborts, so
// that libFuzzer keeps the input and the corpus replay fails.
#pragma once

#include <cstdint>
#include <span>

namespace fuzzcheck {

// The error channel holds one well-formed status line: "NN, TEXT,VVV,SSS,000\r".
void statusline();
// Every channel is in a mode it may have, with a stream when it has a file and its read
// position within its fill count.
void channeltable();
// Abort with a message naming the broken promise.
[[noreturn]] void fail(const char* what);
// The same, showing what was expected and what came, so that a finding explains itself.
[[noreturn]] void fail(const char* what, std::span<const std::uint8_t> expected, std::span<const std::uint8_t> got);

} // namespace fuzzcheck
