// What must hold after any input, whatever the server made of it. A broken promise aborts, so
// that libFuzzer keeps the input and the corpus replay fails.
#pragma once

namespace fuzzcheck {

// The error channel holds one well-formed status line: "NN, TEXT,VVV,000,000\r".
void statusline();
// Every channel is in a mode it may have, with a stream when it has a file and its read
// position within its fill count.
void channeltable();
// Abort with a message naming the broken promise.
[[noreturn]] void fail(const char* what);

} // namespace fuzzcheck
