// When the steps of the program's start were passed, for the start-up benchmark: each mark
// is the system time the first time its step is passed. Only when the environment names a
// file (ORVANE_START_MARKS) are they written there, once the first rows are in place.
#pragma once

#include <windows.h>

enum class StartStep {
    Main,           // the program's entry was reached
    Dialog,         // the main window exists
    Manager,        // the platform's sensor manager exists
    SensorsRead,    // every sensor and its current report were read
    RowsInPlace,    // the first rows are in the tree
    Count
};

void MarkStart(StartStep step);
// Writes the marks to the file the environment names, if it names one. Once.
void WriteStartMarks();
