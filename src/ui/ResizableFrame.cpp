/*
 * Gives a dialog resizing in one object. SetUp runs once from dialog initialisation: it records
 * the window and the registry names, attaches the grip, captures each listed control's anchor,
 * sets the smallest tracking size and applies the saved placement. Handle then filters the
 * dialog's messages, and Save writes the placement back under the same names.
 */
#include "ui/ResizableFrame.h"

#include "ui/Placement.h"

void ResizableFrame::SetUp(WindowBase& window, SystemApi& api, std::initializer_list<Anchor> anchors, int minWidth,
                           int minHeight, HKEY root, const wchar_t* subkey, const wchar_t* valueName)
{
    m_window = window.Window();
    m_root = root;
    m_subkey = subkey;
    m_valueName = valueName;
    m_grip.Attach(m_window);
    m_anchors.clear();
    try {
        m_anchors.resize(anchors.size());
    } catch (...) {
        // Without memory the controls keep their places; the window still works.
    }
    size_t index = 0;
    for (const Anchor& anchor : anchors) {
        // The vector is empty when the resize above failed, so no anchor is set up and the
        // controls stay where they are.
        if (index == m_anchors.size()) break;
        m_anchors[index++].SetUp(window.Item(anchor.id), anchor.flags, 0, 0);
    }
    window.SetMinTrackSize(minWidth, minHeight, 1);
    RestoreWindowPlacement(m_window, root, subkey, valueName, 0, api);
}

void ResizableFrame::Save()
{
    // Before SetUp both members are null, so nothing is written.
    if (m_window && m_subkey) SaveWindowPlacement(m_window, m_root, m_subkey, m_valueName, nullptr, 0);
}

bool ResizableFrame::Handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SIZE:
        m_grip.Invalidate();
        for (LayoutAnchor& anchor : m_anchors) anchor.Move(wParam, lParam);
        return false;
    case WM_PAINT:
        return m_grip.Paint() != 0;
    case WM_NCHITTEST:
        return m_grip.HitTest(wParam, lParam) != 0;
    default:
        return false;
    }
}
