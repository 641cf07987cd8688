/*
 * Keeps the sensors' open properties and plot windows: at most one properties window per sensor
 * and one plot per sensor and value, an open one being brought to the front instead of a second
 * opened. Windows the user closed are removed from the lists before each search. A properties
 * window gets its sensor through SensorById, a plain function given `this` as context, which looks
 * up the sensor manager's locked list.
 */
#include "app/SensorWindows.h"

#include <new>
#include <utility>

namespace {

// Windows the user closed are let go.
template <class Window>
void DropClosedWindows(std::vector<std::unique_ptr<Window>>& windows)
{
    // `i` stays put after an erase, so the element that moves into its place is not skipped.
    for (size_t i = 0; i < windows.size();) {
        if (windows[i]->Window())
            i++;
        else
            windows.erase(windows.begin() + (ptrdiff_t)i);
    }
}

void BringToFront(HWND window)
{
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

}  // namespace

ISensor* SensorWindows::SensorById(const GUID& id, void* self)
{
    // `self` is the SensorWindows given to each properties window with this function.
    LockedList<SensorRecord>& sensors = static_cast<SensorWindows*>(self)->m_sensors.Sensors();
    for (SensorRecord* record = sensors.First(); record; record = SensorManager::Next(record))
        if (IsEqualGUID(record->id, id) && record->sensor && !record->Closed() && !record->Left()) {
            record->sensor->AddRef();
            return record->sensor;
        }
    return nullptr;
}

void SensorWindows::ShowProperties(HINSTANCE instance, HWND owner, const GUID& id, const wchar_t* name)
{
    // One window per sensor.
    DropClosedWindows(m_properties);
    for (auto& window : m_properties)
        if (IsEqualGUID(window->SensorId(), id)) {
            BringToFront(window->Window());
            return;
        }
    // nothrow new, so a failed allocation gives null and nothing opens.
    std::unique_ptr<PropertiesWindow> window(new (std::nothrow) PropertiesWindow(id, name, SensorById, this, m_feed));
    if (!window || !window->Open(instance, owner, (int)m_properties.size())) return;
    try {
        // If push_back throws, the unique_ptr still owns the window and destroys it on leaving.
        m_properties.push_back(std::move(window));
    } catch (...) {
        // Without memory for the list the window closes again.
    }
}

void SensorWindows::ShowPlot(HINSTANCE instance, HWND owner, const GUID& id, const wchar_t* name, const wchar_t* only)
{
    // One window for each sensor and value.
    DropClosedWindows(m_plots);
    for (auto& window : m_plots)
        if (IsEqualGUID(window->SensorId(), id) && wcscmp(window->ValueName(), only) == 0) {
            BringToFront(window->Window());
            return;
        }
    OpenPlot(instance, owner, id, name, only);
}

int SensorWindows::OpenPlot(HINSTANCE instance, HWND owner, const GUID& id, const wchar_t* name, const wchar_t* only)
{
    std::unique_ptr<PlotWindow> window(new (std::nothrow) PlotWindow(m_feed, id, name, only));
    if (!window || !window->Open(instance, owner, (int)m_plots.size())) return 0;
    try {
        m_plots.push_back(std::move(window));
    } catch (...) {
        // Without memory for the list the window closes again.
        return 0;
    }
    return 1;
}

void SensorWindows::RefreshProperties()
{
    for (auto& window : m_properties)
        if (window->Window()) window->Refresh();
}

void SensorWindows::SensorsCameOrWent()
{
    // Sensors that left are let go before arrivals are added, and the properties windows are
    // refreshed last to show the result.
    m_sensors.ReleaseLeftSensors();
    m_sensors.AddArrivedSensors();
    RefreshProperties();
}

void SensorWindows::CloseAll()
{
    // Each window is closed before clearing the list destroys it.
    for (auto& window : m_properties) window->Close(0);
    m_properties.clear();
    for (auto& window : m_plots) window->Close(0);
    m_plots.clear();
}
