/*
 * Checks entry count, then total size, then room; the first failing check gives the verdict.
 */
#include "archive/ArchiveLimits.h"

uint64_t AddDeclared(uint64_t total, uint64_t size)
{
    return size > UINT64_MAX - total ? UINT64_MAX : total + size;
}

ArchiveVerdict JudgeArchive(uint64_t declaredBytes, uint64_t entries, uint64_t freeBytes)
{
    if (entries > ArchiveLimits::MaxEntries) return ArchiveVerdict::TooManyEntries;
    if (declaredBytes > ArchiveLimits::MaxDeclaredBytes) return ArchiveVerdict::TooLarge;
    // Testing freeBytes against the margin first keeps the subtraction from wrapping.
    if (freeBytes < ArchiveLimits::SpaceMargin || declaredBytes > freeBytes - ArchiveLimits::SpaceMargin)
        return ArchiveVerdict::NoRoom;
    return ArchiveVerdict::Accepted;
}
