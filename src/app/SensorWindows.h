// The sensors' own windows: one properties window per sensor and one plot per sensor and
// value, opened from the main window, brought back when asked for again, told when their
// sensors change, come or go, and closed with the program.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "app/PlotWindow.h"
#include "app/PropertiesWindow.h"
#include "sensors/ReportFeed.h"
#include "sensors/SensorManager.h"

class SensorWindows {
public:
    // `sensors` is the list the properties windows read their sensors from, `feed` what
    // the plots take their numbers from; both outlive the windows.
    SensorWindows(SensorManager& sensors, ReportFeed& feed) : m_sensors(sensors), m_feed(feed) {}
    SensorWindows(const SensorWindows&) = delete;
    SensorWindows& operator=(const SensorWindows&) = delete;

    // Opens the properties window of sensor `id`, or brings it to the front.
    void ShowProperties(HINSTANCE instance, HWND owner, const GUID& id, const wchar_t* name);
    // Opens a plot of the value `only` of sensor `id` (every number when empty), or brings
    // the one open to the front.
    void ShowPlot(HINSTANCE instance, HWND owner, const GUID& id, const wchar_t* name, const wchar_t* only);
    // A new plot window, whether one is open or not. Answers 1, or 0 when it did not open.
    int OpenPlot(HINSTANCE instance, HWND owner, const GUID& id, const wchar_t* name, const wchar_t* only);
    // A sensor's state or properties changed: the properties windows read theirs anew.
    void RefreshProperties();
    // A sensor left or came: the list lets the departed go and takes the new, and the
    // properties windows say so at once.
    void SensorsCameOrWent();
    // Closes them all; the sensor list may go after this.
    void CloseAll();

private:
    static ISensor* SensorById(const GUID& id, void* self);

    SensorManager& m_sensors;
    ReportFeed& m_feed;
    // A closed window is let go at the next opening.
    std::vector<std::unique_ptr<PropertiesWindow>> m_properties;
    std::vector<std::unique_ptr<PlotWindow>> m_plots;
};
