/*
 * Decides from plain numbers whether a download may start and whether each further block may be
 * written. No network or file call is made here.
 */
#include "net/DownloadLimits.h"

DownloadVerdict JudgeDownload(LONGLONG declaredLength, ULONGLONG limit, ULONGLONG freeBytes)
{
    if (declaredLength >= 0 && (ULONGLONG)declaredLength > limit) return DownloadVerdict::TooLarge;
    ULONGLONG size = declaredLength >= 0 ? (ULONGLONG)declaredLength : limit;
    // The margin is subtracted only after checking it fits. With 100 MiB free and the 64 MiB
    // margin, at most 36 MiB fits. A download with no declared length counts as its whole limit,
    // so a 64 MiB limit then gives NoRoom.
    if (freeBytes < DownloadLimits::SpaceMargin || size > freeBytes - DownloadLimits::SpaceMargin)
        return DownloadVerdict::NoRoom;
    return DownloadVerdict::Fits;
}

bool StaysWithin(ULONGLONG received, ULONGLONG next, ULONGLONG limit)
{
    // The check is written as a subtraction so that received + next can never overflow. For
    // example, received = limit - 10 lets a block of 10 through and stops a block of 11.
    return received <= limit && next <= limit - received;
}
