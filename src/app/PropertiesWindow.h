// A sensor's own window: its state, identity and every property it reports, kept live, and
// the report interval the user may ask it for.
#pragma once

#include <windows.h>
#include <sensorsapi.h>

#include <string>
#include <vector>

#include "sensors/HealthSource.h"
#include "sensors/ReportFeed.h"
#include "common/WideString.h"
#include "sensors/SensorDetails.h"
#include "ui/DialogBase.h"
#include "ui/ResizableFrame.h"
#include "ui/TreeList.h"

// Posted to the main window when a sensor's state or properties changed: its sensors'
// windows read their sensors anew.
const UINT PropertiesChangedMessage = 0x8001;

class PropertiesWindow : public DialogBase {
public:
    // The window's way to its sensor: an added reference, or null while the sensor is not
    // connected. Called on the window's thread.
    typedef ISensor* (*SensorSource)(const GUID& id, void* user);

    // The health section measures the sensor's reports from `feed`.
    PropertiesWindow(const GUID& id, const wchar_t* name, SensorSource source, void* user, ReportFeed& feed);
    ~PropertiesWindow() override;

    // Creates the window, placed as properties windows were last left and shifted by
    // `cascade` steps so that several do not cover each other exactly.
    HWND Open(HINSTANCE instance, HWND owner, int cascade);
    const GUID& SensorId() const { return m_id; }
    bool Connected() const { return m_connected; }
    // Reads the sensor and shows what changed.
    void Refresh();

    int OnInitDialog() override;
    int CanClose(INT_PTR result) override;
    int OnCommand(int id, WPARAM wParam, LPARAM lParam) override;
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    static void TreeKeyDown(WORD key, void* self);
    // The tree asks for a row's text as it draws or reads it.
    static void RowText(NMTVDISPINFOW* request, void* self);
    void ComposeShownTexts();
    void SetInterval();
    void ShowRows();
    void UpdateTitle();
    void CopyRows(bool all);
    // The selected row's place, -1 for none.
    int CaretRow();

    GUID m_id;
    WideString m_name;
    SensorSource m_source;
    void* m_user;
    int m_cascade;
    bool m_connected;
    bool m_titled;
    TreeList m_tree;
    ResizableFrame m_frame;
    ReportFeed& m_feed;
    HealthSource m_health;
    bool m_listening;
    bool m_intervalShown;            // the box was given the sensor's interval
    size_t m_detailRows;             // the rows before the health section
    std::vector<DetailRow> m_rows;   // as last read
    std::vector<DetailRow> m_shown;  // as the tree shows them
    std::vector<WideString> m_shownTexts;  // their rows' texts, name and value
};

// Rows (or only the row at `only`) as clipboard lines of "Property<TAB>Value" with CR LF.
std::wstring DetailRowsText(const std::vector<DetailRow>& rows, int only = -1);
