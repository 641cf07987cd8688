// What every resizable window repeats, in one piece: the size grip, the controls that follow
// the window's edges, its smallest size and the placement kept between runs.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <vector>

#include "ui/DialogBase.h"
#include "ui/Layout.h"

class ResizableFrame {
public:
    struct Anchor {
        int id;
        DWORD flags;  // AnchorFlags
    };

    ResizableFrame() : m_window(nullptr), m_root(nullptr), m_subkey(nullptr), m_valueName(nullptr) {}
    ResizableFrame(const ResizableFrame&) = delete;
    ResizableFrame& operator=(const ResizableFrame&) = delete;

    // From OnInitDialog: the grip, the anchors of the listed controls as they are laid out
    // now, the smallest client size in dialog units, and the placement last saved under
    // `valueName` of `root`\`subkey`, which is applied now. The names must outlive the frame.
    void SetUp(WindowBase& window, SystemApi& api, std::initializer_list<Anchor> anchors, int minWidth, int minHeight,
               HKEY root, const wchar_t* subkey, const wchar_t* valueName);
    // From CanClose: the placement is kept for the next time.
    void Save();
    // Sees the dialog's messages first. WM_SIZE moves the controls and goes on (false);
    // WM_PAINT and WM_NCHITTEST are answered here when they concern the grip (true: the
    // dialog answers 1).
    bool Handle(UINT message, WPARAM wParam, LPARAM lParam);

private:
    HWND m_window;
    SizeGrip m_grip;
    std::vector<LayoutAnchor> m_anchors;
    HKEY m_root;
    const wchar_t* m_subkey;
    const wchar_t* m_valueName;
};
