/*
 * Builds the texts the main window shows for a recording: the running status, the message of a
 * recording ended by a failed write, and the file name offered for a new one.
 */
#include "app/Recording.h"

#include <stdio.h>

#include "common/SystemErrorText.h"

void RecordingStatusText(LONGLONG written, LONGLONG dropped, WideString& text)
{
    text.Format(L"Recording: %I64d rows", written);
    // The dropped count appears only when some rows were dropped.
    if (dropped > 0) text.AppendFormat(L", %I64d dropped", dropped);
}

void RecordingFailureText(DWORD failure, const wchar_t* path, LONGLONG rows, WideString& text)
{
    // A write that did not end gives no row count, only the warning that the file may be
    // incomplete.
    if (failure == ERROR_TIMEOUT) {
        text.Format(L"Orvane closed while the recording was still being written: the disk did not answer.\n\n"
                    L"%ls may be incomplete.",
                    path);
        return;
    }
    if (failure == ERROR_DISK_FULL) {
        text.Format(L"The recording stopped because the disk is full.\n\n"
                    L"%ls holds the %I64d rows written before, each of them whole. Free some space on the disk "
                    L"to record again.",
                    path, rows);
        return;
    }
    wchar_t reason[ErrorTextCapacity];
    // Any other error is told by the system's text for it, or by its number.
    SystemErrorTextOrNumber(failure, reason);
    text.Format(L"The recording stopped because the file could not be written:\n%ls\n\n"
                L"%ls holds the %I64d rows written before, each of them whole.",
                reason, path, rows);
}

void DefaultRecordingName(const SYSTEMTIME& local, wchar_t* name, int capacity)
{
    _snwprintf(name, (size_t)capacity, L"Orvane %04u-%02u-%02u %02u-%02u-%02u.csv", local.wYear, local.wMonth,
               local.wDay, local.wHour, local.wMinute, local.wSecond);
    // _snwprintf leaves the text unterminated when it fills `capacity`, so the last character is
    // set here; `capacity` must be at least 1.
    name[capacity - 1] = L'\0';
}
