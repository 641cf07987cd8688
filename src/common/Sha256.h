// SHA-256 of a byte string: what the program compares a signer's public key against when
// its build carries the key it must be signed with.
#pragma once

#include <stddef.h>

#include <string>

struct Sha256Digest {
    unsigned char bytes[32];
};

Sha256Digest Sha256(const void* data, size_t size);

// The digest as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const void* data, size_t size);
