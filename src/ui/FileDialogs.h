// The common file dialogs, shown the way they work everywhere.
#pragma once

#include <windows.h>
#include <commdlg.h>

// GetSaveFileNameW on a thread of its own in a single-threaded apartment: the dialog
// browses the shell's folders only from such a thread, and a window thread may live in the
// multithreaded apartment. The owner is disabled meanwhile, as for any modal dialog, and
// the calling thread keeps dispatching its messages until the dialog is closed. Answers
// what GetSaveFileNameW answered (0 also when no thread could be started).
BOOL SaveFileDialog(OPENFILENAMEW& dialog);
