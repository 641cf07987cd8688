// How much a download may bring, decided apart from the transfer so that the arithmetic
// can be checked with any figures.
#pragma once

#include <windows.h>

namespace DownloadLimits {
// A download that passes this, when no other size was given for it, fails.
const ULONGLONG MaxBytes = 64ull * 1024 * 1024;
// Room the volume keeps after the download is written.
const ULONGLONG SpaceMargin = 64ull * 1024 * 1024;
}  // namespace DownloadLimits

enum class DownloadVerdict {
    Fits,
    TooLarge,  // the declared length passes the limit
    NoRoom,    // the volume would keep less than the margin
};

// Before the body: `declaredLength` is the server's content length (-1 when it sent none),
// `limit` the most the download may bring, `freeBytes` the room on the target's volume
// (ULLONG_MAX when unknown). Without a declared length the download is taken to come up
// to its limit.
DownloadVerdict JudgeDownload(LONGLONG declaredLength, ULONGLONG limit, ULONGLONG freeBytes);

// Whether `received` bytes and a block of `next` more stay within `limit`.
bool StaysWithin(ULONGLONG received, ULONGLONG next, ULONGLONG limit);
