/*
 * Builds a popup menu from the items, lets the user pick at a screen point and destroys it again;
 * TPM_RETURNCMD makes the choice the return value instead of a WM_COMMAND to the owner.
 */
#include "ui/ContextMenu.h"

UINT TrackContextMenu(HWND owner, POINT screen, const std::vector<MenuItem>& items, UINT checked)
{
    HMENU menu = CreatePopupMenu();
    if (!menu) return 0;
    for (const MenuItem& item : items) {
        // An item without text becomes a separator, whatever its command.
        if (!item.text)
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        else
            AppendMenuW(menu, MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED) |
                                  (checked && item.command == checked ? MF_CHECKED : MF_UNCHECKED),
                        item.command, item.text);
    }
    UINT command = (UINT)TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, screen.x, screen.y, 0,
                                        owner, nullptr);
    DestroyMenu(menu);
    return command;
}
