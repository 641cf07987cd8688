// The simulated sensor platform: the sensor manager, collections, sensors and data
// reports, and the engine that drives them from a scenario on threads of its own.
#pragma once

#include <windows.h>
#include <sensorsapi.h>
#include <sensors.h>

#include <string>
#include <vector>

#include "ComBase.h"
#include "Scenario.h"
#include "ValueStore.h"

class SensorObject;
class ManagerObject;

// The time of one replayed recording: it starts when a program first listens to one of
// its sensors.
struct ReplayClock {
    ReplayClock() : started(CreateEventW(nullptr, TRUE, FALSE, nullptr)), running(0), start(0) {}
    ~ReplayClock()
    {
        if (started) CloseHandle(started);
    }
    ReplayClock(const ReplayClock&) = delete;
    ReplayClock& operator=(const ReplayClock&) = delete;

    HANDLE started;          // set once it runs
    volatile LONG running;
    double start;            // milliseconds since the scenario's start; set before `started`
};

// One scenario sensor's live state, shared by every ISensor object that stands for it.
struct SensorModel {
    SensorDefinition definition;
    int index;
    volatile LONG present;
    volatile LONG state;
    volatile LONG reports;          // reports made so far (drives counters)
    std::vector<double> walk;       // current value of each random-walk value
    unsigned long long seed;
    CRITICAL_SECTION lock;          // guards walk, seed, subscribers and latest
    std::vector<SensorObject*> subscribers;  // objects with a sink; not counted
    std::vector<ValueDefinition> properties;  // the scenario's, as changed since; guarded by lock
    volatile LONG interval;         // current report interval in milliseconds; 0 for none
    volatile LONG propertyChanged;  // a property change waits to be reported
    DWORD minimum;                  // the smallest interval a client may ask for
    HANDLE wake;                    // tells the sensor's thread of a new interval or change
    HANDLE thread;
    // The report of the latest data event, which GetData answers while the sensor reports
    // on its own; guarded by lock.
    ISensorDataReport* latest;
    ReplayClock* clock;             // a replayed sensor's recording's time, or null
};

class Engine {
public:
    static Engine& Instance();

    // Called before a manager is created: loads the scenario (again) when no simulator
    // object is alive, and starts the threads.
    void Prepare();
    void AddManager(ManagerObject* manager);
    void RemoveManager(ManagerObject* manager);
    size_t ModelCount() const { return m_models.size(); }
    SensorModel* Model(size_t index) { return m_models[index]; }
    const std::wstring& ScenarioError() const { return m_error; }
    // Rows of replayed recordings that were skipped, a line each; empty when none.
    const std::wstring& ScenarioWarnings() const { return m_warnings; }

    // A data report of a model's values at `moment` (milliseconds since the start), or at
    // this moment when it is below 0. A report made for a data event is of the moment its
    // schedule gave it, however late its thread woke: a device samples on its own clock.
    HRESULT MakeReport(SensorModel* model, ISensorDataReport** report, double moment = -1);
    // What GetData answers: the latest data event's report, or a new one.
    HRESULT CurrentReport(SensorModel* model, ISensorDataReport** report);
    // Keeps `report` (or none) as the sensor's latest reading.
    void KeepLatest(SensorModel* model, ISensorDataReport* report);
    double ElapsedMilliseconds() const;

    void Subscribe(SensorModel* model, SensorObject* sensor);
    void Unsubscribe(SensorModel* model, SensorObject* sensor);
    // A client or the timeline changed a property: the sensor's thread reports it.
    void PropertyChanged(SensorModel* model);

private:
    Engine();
    void Stop();
    void Load();
    static DWORD WINAPI ModelThread(void* parameter);
    static DWORD WINAPI TimelineThread(void* parameter);
    void RunTimeline();
    void RunModel(SensorModel* model);
    void RunReplay(SensorModel* model);
    // Waits until `due` (ms), telling property changes meanwhile; false when stopping.
    bool WaitUntil(SensorModel* model, double due);
    void TellPropertyChange(SensorModel* model);
    void EnterSensor(SensorModel* model);
    HRESULT MakeReplayReport(SensorModel* model, size_t index, double moment, ISensorDataReport** report);
    bool LoadReplays();
    std::vector<SensorObject*> Subscribers(SensorModel* model);
    std::vector<ManagerObject*> Managers();

    CRITICAL_SECTION m_reloadLock;  // serialises loading against itself
    CRITICAL_SECTION m_lock;        // guards the manager list
    bool m_loaded;
    Scenario m_scenario;
    std::wstring m_error;
    std::wstring m_warnings;
    std::wstring m_folder;  // the scenario file's folder, for a replay's relative path
    std::vector<ReplayClock*> m_clocks;
    std::vector<SensorModel*> m_models;
    std::vector<ManagerObject*> m_managers;  // not counted
    HANDLE m_stop;
    HANDLE m_timeline;
    LARGE_INTEGER m_start;
    ULONGLONG m_startTime = 0;  // the system time at m_start, in 100 ns
    LARGE_INTEGER m_frequency;
};

class SensorObject : public ComObject<ISensor, &IID_ISensor> {
public:
    explicit SensorObject(SensorModel* model);
    ~SensorObject() override;

    SensorModel* Model() const { return m_model; }
    void DeliverData(ISensorDataReport* report);
    void DeliverState(int state);
    void DeliverEvent(REFGUID event, IPortableDeviceValues* values);
    void DeliverLeave();

    HRESULT STDMETHODCALLTYPE GetID(SENSOR_ID* id) override;
    HRESULT STDMETHODCALLTYPE GetCategory(SENSOR_CATEGORY_ID* category) override;
    HRESULT STDMETHODCALLTYPE GetType(SENSOR_TYPE_ID* type) override;
    HRESULT STDMETHODCALLTYPE GetFriendlyName(BSTR* name) override;
    HRESULT STDMETHODCALLTYPE GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) override;
    HRESULT STDMETHODCALLTYPE GetProperties(IPortableDeviceKeyCollection* keys,
                                            IPortableDeviceValues** values) override;
    HRESULT STDMETHODCALLTYPE GetSupportedDataFields(IPortableDeviceKeyCollection** fields) override;
    HRESULT STDMETHODCALLTYPE SetProperties(IPortableDeviceValues* values, IPortableDeviceValues** results) override;
    HRESULT STDMETHODCALLTYPE SupportsDataField(REFPROPERTYKEY key, VARIANT_BOOL* supported) override;
    HRESULT STDMETHODCALLTYPE GetState(SensorState* state) override;
    HRESULT STDMETHODCALLTYPE GetData(ISensorDataReport** report) override;
    HRESULT STDMETHODCALLTYPE SupportsEvent(REFGUID event, VARIANT_BOOL* supported) override;
    HRESULT STDMETHODCALLTYPE GetEventInterest(GUID** events, ULONG* count) override;
    HRESULT STDMETHODCALLTYPE SetEventInterest(GUID* events, ULONG count) override;
    HRESULT STDMETHODCALLTYPE SetEventSink(ISensorEvents* sink) override;

private:
    ISensorEvents* TakeSink();
    HRESULT AllProperties(ValueStore* store);

    SensorModel* m_model;
    CRITICAL_SECTION m_lock;  // guards the sink and the interest list
    ISensorEvents* m_sink;
    std::vector<GUID> m_interest;
};

class SensorCollection : public ComObject<ISensorCollection, &IID_ISensorCollection> {
public:
    ~SensorCollection() override;
    // Takes a reference of its own.
    void Append(ISensor* sensor, bool failAt);

    HRESULT STDMETHODCALLTYPE GetAt(ULONG index, ISensor** sensor) override;
    HRESULT STDMETHODCALLTYPE GetCount(ULONG* count) override;
    HRESULT STDMETHODCALLTYPE Add(ISensor* sensor) override;
    HRESULT STDMETHODCALLTYPE Remove(ISensor* sensor) override;
    HRESULT STDMETHODCALLTYPE RemoveByID(REFSENSOR_ID id) override;
    HRESULT STDMETHODCALLTYPE Clear() override;

private:
    struct Item {
        ISensor* sensor;
        bool failAt;
    };
    std::vector<Item> m_items;
};

class DataReport : public ComObject<ISensorDataReport, &IID_ISensorDataReport> {
public:
    // Takes over the store's reference; without a time, GetTimestamp fails (a device
    // without time stamps).
    DataReport(const SYSTEMTIME* time, ValueStore* values);
    ~DataReport() override;

    HRESULT STDMETHODCALLTYPE GetTimestamp(SYSTEMTIME* time) override;
    HRESULT STDMETHODCALLTYPE GetSensorValue(REFPROPERTYKEY key, PROPVARIANT* value) override;
    HRESULT STDMETHODCALLTYPE GetSensorValues(IPortableDeviceKeyCollection* keys,
                                              IPortableDeviceValues** values) override;

private:
    SYSTEMTIME m_time;
    bool m_stamped;
    ValueStore* m_values;
};

class ManagerObject : public ComObject<ISensorManager, &IID_ISensorManager> {
public:
    ManagerObject();
    ~ManagerObject() override;

    // This manager's object for a model, with a reference for the caller.
    SensorObject* SensorFor(SensorModel* model);
    void DeliverEnter(SensorModel* model);

    HRESULT STDMETHODCALLTYPE GetSensorsByCategory(REFSENSOR_CATEGORY_ID category,
                                                   ISensorCollection** found) override;
    HRESULT STDMETHODCALLTYPE GetSensorsByType(REFSENSOR_TYPE_ID type, ISensorCollection** found) override;
    HRESULT STDMETHODCALLTYPE GetSensorByID(REFSENSOR_ID id, ISensor** sensor) override;
    HRESULT STDMETHODCALLTYPE SetEventSink(ISensorManagerEvents* sink) override;
    HRESULT STDMETHODCALLTYPE RequestPermissions(HWND parent, ISensorCollection* sensors, WINBOOL modal) override;

private:
    template <class Match>
    HRESULT Collect(Match match, ISensorCollection** found);

    CRITICAL_SECTION m_lock;  // guards the sink and the sensor objects
    ISensorManagerEvents* m_sink;
    std::vector<SensorObject*> m_sensors;  // one per model, made on first use; counted
};
