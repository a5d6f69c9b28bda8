#pragma once
// The two block encodings of the file format: the byte permutation (bCryptMethod 1) and the keyed
// cyclic substitution (bCryptMethod 2). Both work in place.
#include <array>
#include <cstdint>
#include <span>

namespace ndb {

// The 768-byte substitution table: mpbbR (encode), mpbbS, mpbbI (decode, the inverse of mpbbR).
extern const std::array<uint8_t, 768> kCryptTable;

// Permutation: `encode` maps through mpbbR, otherwise through mpbbI.
void CryptPermute(std::span<uint8_t> data, bool encode);

// Cyclic substitution keyed by the low 32 bits of the block id; encoding and decoding are the same.
void CryptCyclic(std::span<uint8_t> data, uint32_t key);

} // namespace ndb
