/*
 * Turns an entry's stated size text into the byte limit for its download, falling back to
 * DownloadLimits::MaxBytes.
 */
#include "update/UpdateLimits.h"

#include <limits.h>

#include "net/DownloadLimits.h"

ULONGLONG DownloadLimitOf(bool stated, const wchar_t* size)
{
    if (!stated || !size || !*size) return DownloadLimits::MaxBytes;
    ULONGLONG value = 0;
    for (const wchar_t* c = size; *c; c++) {
        if (*c < L'0' || *c > L'9') return DownloadLimits::MaxBytes;
        ULONGLONG digit = (ULONGLONG)(*c - L'0');
        // Checked before multiplying, so any value above ULLONG_MAX falls back.
        if (value > (ULLONG_MAX - digit) / 10) return DownloadLimits::MaxBytes;
        value = value * 10 + digit;
    }
    return value;
}
