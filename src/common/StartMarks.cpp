/*
 * Keeps one system time per start step and writes them all once to a file named by the
 * environment. A mark is set only the first time its step is passed. WriteStartMarks prints one
 * "name ticks" line per step in the enum's order, and a step never marked prints 0.
 */
#include "common/StartMarks.h"

#include <stdio.h>

namespace {

FILETIME g_marks[(int)StartStep::Count];
LONG g_written = 0;

const char* const StepNames[(int)StartStep::Count] = {"main", "dialog", "manager", "sensors-read", "rows-in-place"};

}  // namespace

void MarkStart(StartStep step)
{
    FILETIME& mark = g_marks[(int)step];
    // A nonzero time means the step was already passed, so later passes keep the first time.
    if (mark.dwLowDateTime || mark.dwHighDateTime) return;
    GetSystemTimeAsFileTime(&mark);
}

void WriteStartMarks()
{
    // Only the first caller gets past the exchange. A later call does nothing, even when the first
    // call found no file name in the environment.
    if (InterlockedExchange(&g_written, 1)) return;
    wchar_t path[MAX_PATH] = L"";
    DWORD length = GetEnvironmentVariableW(L"ORVANE_START_MARKS", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    FILE* file = _wfopen(path, L"w");
    if (!file) return;
    // As 100-ns system time, for the reader to set against the process's creation time.
    for (int i = 0; i < (int)StartStep::Count; i++) {
        ULONGLONG at = ((ULONGLONG)g_marks[i].dwHighDateTime << 32) | g_marks[i].dwLowDateTime;
        fprintf(file, "%s %llu\n", StepNames[i], at);
    }
    fclose(file);
}
