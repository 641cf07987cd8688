// What an archive may declare before a byte of it is unpacked.
#pragma once

#include <stdint.h>

namespace ArchiveLimits {
const uint64_t MaxDeclaredBytes = 256ull * 1024 * 1024;  // all entries together
const uint64_t MaxEntries = 10000;
// Room the volume keeps after the archive's files are written.
const uint64_t SpaceMargin = 64ull * 1024 * 1024;
}  // namespace ArchiveLimits

enum class ArchiveVerdict {
    Accepted,
    TooManyEntries,
    TooLarge,   // more than MaxDeclaredBytes in all
    NoRoom,     // more than the free space minus the margin
};

// The sizes of an archive's entries added up; a sum past 64 bits stays at UINT64_MAX.
uint64_t AddDeclared(uint64_t total, uint64_t size);

// Judges what an archive declares against the limits and the room on the target volume
// (`freeBytes`, UINT64_MAX when unknown).
ArchiveVerdict JudgeArchive(uint64_t declaredBytes, uint64_t entries, uint64_t freeBytes);
