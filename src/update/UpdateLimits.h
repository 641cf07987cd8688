// The most an update's file may bring, from what its entry in the answer states.
#pragma once

#include <windows.h>

// An entry may state its file's size in bytes (a "size" value of decimal digits): the
// download then fails once it passes that size. An entry without one, or with a value
// that is not a plain number of bytes, is held to DownloadLimits::MaxBytes.
ULONGLONG DownloadLimitOf(bool stated, const wchar_t* size);
