// What the main window says of a recording, and the name it offers for a new one.
#pragma once

#include <windows.h>

#include "common/WideString.h"
#include "sensors/SensorRecording.h"

// The status shown while recording: "Recording: 1234 rows" and ", 5 dropped" when rows
// were dropped.
void RecordingStatusText(LONGLONG written, LONGLONG dropped, WideString& text);
// The message of a recording that ended because a write failed (`failure`, the system's
// error: ERROR_DISK_FULL, ERROR_TIMEOUT for a write that did not end, or another), with the
// file's path and the rows it holds.
void RecordingFailureText(DWORD failure, const wchar_t* path, LONGLONG rows, WideString& text);
// The name a new recording is offered: "Orvane yyyy-mm-dd hh-mm-ss.csv".
void DefaultRecordingName(const SYSTEMTIME& local, wchar_t* name, int capacity);
