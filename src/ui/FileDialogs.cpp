/*
 * Runs the save dialog on a worker thread that enters a single-threaded apartment, while the
 * calling thread disables the dialog's owner, waits, then enables and raises it again.
 */
#include "ui/FileDialogs.h"

#include "common/ComApartment.h"
#include "platform/KernelObjects.h"
#include "platform/SystemApi.h"

namespace {

DWORD ShowSaveDialog(void* dialog, UINT_PTR)
{
    ComApartment apartment;
    apartment.Initialise(ComApartment::ApartmentThreaded);
    auto show = OnDemand(L"comdlg32.dll", "GetSaveFileNameW", &GetSaveFileNameW);
    return show && show(static_cast<OPENFILENAMEW*>(dialog)) ? 1 : 0;
}

}  // namespace

BOOL SaveFileDialog(OPENFILENAMEW& dialog)
{
    HWND owner = dialog.hwndOwner;
    // Only an owner that was enabled is disabled and enabled again, so one already disabled by an
    // outer modal window stays disabled.
    bool wasEnabled = owner && IsWindowEnabled(owner);
    WorkerThread thread;
    if (!thread.Start(ShowSaveDialog, &dialog, 0)) return FALSE;
    // The dialog disables its owner once it shows; until then nothing may reach it either.
    if (wasEnabled) EnableWindow(owner, FALSE);
    thread.Wait(0);
    if (wasEnabled) {
        EnableWindow(owner, TRUE);
        SetForegroundWindow(owner);
    }
    return thread.Result() != 0;
}
