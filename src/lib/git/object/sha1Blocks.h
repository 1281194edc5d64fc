#pragma once

#include <cstddef>
#include <cstdint>

// SHA-1's compression function on the processor's SHA instructions (x86's SHA extensions), for one
// stream or for two side by side. The rounds of one block wait on each other's results; a second
// stream's rounds fill those waits, so two streams hash in little more time than one.
namespace git::sha1blocks {

/// Whether this processor (and this build) has the instructions the functions below use. Where it
/// is false they must not be called.
bool Available();

/// Runs the compression function over count 64-byte blocks of data, from and into state (h0..h4).
void Compress(uint32_t state[5], const std::byte* data, size_t count);

/// Compress on two streams at once: count blocks of first into firstState and count blocks of
/// second into secondState.
void CompressTwo(uint32_t firstState[5], const std::byte* first, uint32_t secondState[5],
                 const std::byte* second, size_t count);

}  // namespace git::sha1blocks
