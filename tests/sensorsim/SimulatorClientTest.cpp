// The simulator seen from a client that knows only the platform's Sensor API: created
// through the programmatic identifier, driven by scenarios written here.
#include <gtest/gtest.h>

#include <windows.h>
#include <math.h>
#include <propsys.h>
#include <propvarutil.h>
#include <sensors.h>
#include <sensorsapi.h>

#include <set>
#include <string>
#include <vector>

#include "common/ComApartment.h"
#include "common/Timing.h"
#include "harness/Harness.h"

namespace {

// Finds the simulator's exported live-object counter in the already loaded sensorsim.dll without
// loading it; answers -1 when the module or export is absent, so the zero check in TearDown fails
// rather than passing silently.
LONG LiveObjects()
{
    typedef LONG(WINAPI * Function)();
    HMODULE module = GetModuleHandleW(L"sensorsim.dll");
    Function function = module ? (Function)(void*)GetProcAddress(module, "SensorSimulatorLiveObjects") : nullptr;
    return function ? function() : -1;
}

// Reads the simulator's last scenario error text; the fallback string is never empty, so a test
// that expects "" fails when the simulator is not loaded.
std::wstring ScenarioError()
{
    typedef const wchar_t*(WINAPI * Function)();
    HMODULE module = GetModuleHandleW(L"sensorsim.dll");
    Function function = module ? (Function)(void*)GetProcAddress(module, "SensorSimulatorScenarioError") : nullptr;
    return function ? function() : L"<no simulator>";
}

// Same lookup for the scenario warnings; tests compare with find(...) == 0, which the fallback
// text cannot satisfy.
std::wstring ScenarioWarnings()
{
    typedef const wchar_t*(WINAPI * Function)();
    HMODULE module = GetModuleHandleW(L"sensorsim.dll");
    Function function = module ? (Function)(void*)GetProcAddress(module, "SensorSimulatorScenarioWarnings") : nullptr;
    return function ? function() : L"<no export>";
}

// Only Data1 varies with n, so a sensor can be told apart by (int)Data1 alone; for example,
// Id(2).Data1 is Id(1).Data1 + 1, and the sinks record that field as the call argument.
GUID Id(int n)
{
    GUID id = {0x5A000000u + (unsigned)n, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};
    return id;
}

// StringFromGUID2 writes the braced form of 38 characters plus a terminator, which 64 wide
// characters hold; this is the text the scenario files use to name sensors.
std::wstring IdText(int n)
{
    wchar_t text[64];
    GUID id = Id(n);
    StringFromGUID2(id, text, 64);
    return text;
}

// A sensor-event sink that records what reaches it.
class RecordingSink : public ISensorEvents {
public:
    // The count starts at 1 for the test that owns the object on the stack; Release never deletes,
    // so a count back at 1 shows the simulator balanced every AddRef it made.
    explicit RecordingSink(DWORD callMilliseconds = 0) : m_references(1), m_callMilliseconds(callMilliseconds)
    {
        InitializeCriticalSection(&m_lock);
    }
    ~RecordingSink() { DeleteCriticalSection(&m_lock); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISensorEvents)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_references); }
    ULONG STDMETHODCALLTYPE Release() override { return InterlockedDecrement(&m_references); }

    // Records the new state as the argument, so a test can check both the order of calls and which
    // SensorState arrived.
    HRESULT STDMETHODCALLTYPE OnStateChanged(ISensor*, SensorState state) override
    {
        Record(L"state", state);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDataUpdated(ISensor* sensor, ISensorDataReport* report) override
    {
        // m_inside counts calls in progress at this moment; the loop raises m_mostInside to that
        // count by compare-exchange and reloads after each attempt, stopping once the maximum is
        // at least this call's count, even when other threads are racing.
        LONG inside = InterlockedIncrement(&m_inside);
        for (LONG seen = m_mostInside; inside > seen; seen = m_mostInside)
            InterlockedCompareExchange(&m_mostInside, inside, seen);
        PROPVARIANT value;
        PropVariantInit(&value);
        // A report counts as "data" only when it carries CUSTOM_VALUE1; otherwise the kind is
        // "data-without-value", so a test checking only for "data" also catches reports that lack
        // the value.
        bool ok = sensor && report && SUCCEEDED(report->GetSensorValue(SENSOR_DATA_TYPE_CUSTOM_VALUE1, &value));
        PropVariantClear(&value);
        // A data call's argument: its time stamp's millisecond of the minute.
        SYSTEMTIME stamp = {};
        if (report) report->GetTimestamp(&stamp);
        // For example, a stamp at 12 s 345 ms records 12345; the range is 0 to 59999, which the
        // loop-replay test undoes with modulo 60000 arithmetic.
        Record(ok ? L"data" : L"data-without-value", stamp.wSecond * 1000 + stamp.wMilliseconds);
        // The optional pause makes each call last long enough that calls from different threads
        // overlap and raise MostInside above 1.
        if (m_callMilliseconds) Sleep(m_callMilliseconds);
        // Decremented only after the pause, so Inside() stays above zero until the call has fully
        // returned; tests poll it before they read the recorded calls.
        InterlockedDecrement(&m_inside);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnEvent(ISensor*, REFGUID event, IPortableDeviceValues* values) override
    {
        // The event is recorded as "event" only when its parameters carry the same GUID under this
        // key; when they lack it, carried stays GUID_NULL and the kind becomes "event-without-id".
        GUID carried = GUID_NULL;
        PROPERTYKEY key = {SENSOR_EVENT_PARAMETER_COMMON_GUID, 2};
        if (values) values->GetGuidValue(key, &carried);
        Record(IsEqualGUID(event, carried) ? L"event" : L"event-without-id", (int)event.Data1);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnLeave(REFSENSOR_ID id) override
    {
        Record(L"leave", (int)id.Data1);
        return S_OK;
    }

    // One delivered callback: its kind, a kind-specific number, and the thread and tick it ran on,
    // so tests can check order, timing and that callbacks stay off the test thread.
    struct Call {
        std::wstring kind;
        int argument;
        DWORD thread;
        ULONGLONG tick;
    };
    // Returns a copy taken under the lock, so callers can iterate while simulator threads keep
    // appending.
    std::vector<Call> Calls()
    {
        EnterCriticalSection(&m_lock);
        std::vector<Call> calls = m_calls;
        LeaveCriticalSection(&m_lock);
        return calls;
    }
    // Counts over a fresh copy; the wstring comparison with the C string decides the match.
    size_t Count(const wchar_t* kind)
    {
        size_t n = 0;
        for (const Call& call : Calls()) n += call.kind == kind;
        return n;
    }
    LONG References() const { return m_references; }
    LONG Inside() const { return m_inside; }
    LONG MostInside() const { return m_mostInside; }

private:
    // Every callback ends here, so each entry's thread and tick are those of the delivering thread
    // at the moment of recording.
    void Record(const wchar_t* kind, int argument)
    {
        EnterCriticalSection(&m_lock);
        m_calls.push_back(Call{kind, argument, GetCurrentThreadId(), TickCount64()});
        LeaveCriticalSection(&m_lock);
    }

    volatile LONG m_references;
    volatile LONG m_inside = 0;
    volatile LONG m_mostInside = 0;
    DWORD m_callMilliseconds;
    CRITICAL_SECTION m_lock;
    std::vector<Call> m_calls;
};

// Keeps only the most recent arrival; the simulator thread writes the fields, and the test reads
// them after its wait loop.
class RecordingManagerSink : public ISensorManagerEvents {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISensorManagerEvents)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Like RecordingSink, the count starts at 1 and never frees, so a final value of 1 proves the
    // simulator released its references.
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references); }
    ULONG STDMETHODCALLTYPE Release() override { return InterlockedDecrement(&references); }
    HRESULT STDMETHODCALLTYPE OnSensorEnter(ISensor* sensor, SensorState state) override
    {
        SENSOR_ID id = GUID_NULL;
        if (sensor) sensor->GetID(&id);
        entered = (LONG)id.Data1;
        enteredState = state;
        enteredTick = TickCount64();
        enteredThread = GetCurrentThreadId();
        return S_OK;
    }
    volatile LONG references = 1;
    volatile LONG entered = 0;
    int enteredState = -1;
    ULONGLONG enteredTick = 0;
    DWORD enteredThread = 0;
};

class SimulatorClient : public testing::Test {
protected:
    // A multithreaded apartment lets the simulator call the sinks directly from its own threads,
    // which the thread-id checks rely on.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(m_apartment.Initialise(ComApartment::Multithreaded))); }
    // The manager is released before the live-object check, because its own objects would
    // otherwise still count; the environment variable is cleared so the next test does not inherit
    // this scenario.
    void TearDown() override
    {
        if (m_manager) m_manager->Release();
        m_manager = nullptr;
        EXPECT_EQ(0, LiveObjects()) << "every object the client released is destroyed";
        SetEnvironmentVariableW(L"SENSORSIM_SCENARIO", nullptr);
    }

    // Starts the simulator on a scenario written into the build tree.
    ISensorManager* Start(const std::wstring& text)
    {
        // Every Start rewrites the same scratch file, so only the latest scenario is on disk when
        // the manager is created.
        std::wstring path = harness::ScratchDir(L"sensorsim-scenario") + L"world.scenario";
        std::string bytes;
        // The first call measures the UTF-8 length and the second writes into the sized buffer;
        // passing an explicit length means no terminator is written.
        int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), nullptr, 0, nullptr, nullptr);
        bytes.resize((size_t)n);
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), &bytes[0], n, nullptr, nullptr);
        EXPECT_TRUE(harness::WriteFileBytes(path, bytes));
        // The simulator looks up the scenario path in this variable when the manager is created,
        // so it must be set before Create.
        SetEnvironmentVariableW(L"SENSORSIM_SCENARIO", path.c_str());
        return Create();
    }
    ISensorManager* Create()
    {
        // Releasing the previous manager first keeps one live manager per fixture, and TearDown's
        // object count depends on that.
        if (m_manager) m_manager->Release();
        m_manager = nullptr;
        // Timeline assertions measure from this tick, taken just before creation, so a scenario's
        // "at 300" should fire about 300 ms after it.
        m_started = TickCount64();
        HRESULT result = ComApartment::CreateByProgId(L"SensorsApi.SensorManager.1", IID_ISensorManager,
                                                      (void**)&m_manager);
        EXPECT_EQ(S_OK, result);
        return m_manager;
    }

    // Answers an empty list when the category call fails, as it does when no sensor exists;
    // entries whose GetAt fails are skipped, so the list can be shorter than the count, and the
    // caller owns each reference it holds.
    std::vector<ISensor*> All()
    {
        std::vector<ISensor*> sensors;
        ISensorCollection* collection = nullptr;
        if (FAILED(m_manager->GetSensorsByCategory(SENSOR_CATEGORY_ALL, &collection))) return sensors;
        ULONG count = 0;
        collection->GetCount(&count);
        for (ULONG i = 0; i < count; i++) {
            ISensor* sensor = nullptr;
            if (SUCCEEDED(collection->GetAt(i, &sensor))) sensors.push_back(sensor);
        }
        collection->Release();
        return sensors;
    }
    static void ReleaseAll(std::vector<ISensor*>& sensors)
    {
        for (ISensor* sensor : sensors) sensor->Release();
        sensors.clear();
    }

    ComApartment m_apartment;
    ISensorManager* m_manager = nullptr;
    ULONGLONG m_started = 0;
};

// Builds one scenario block: a "sensor" line naming Id(n), the body lines, then a line break, so
// blocks can be joined one after another.
std::wstring Sensor(int n, const wchar_t* body)
{
    return L"sensor " + IdText(n) + L"\n" + body + L"\n";
}

}  // namespace

TEST_F(SimulatorClient, EnumeratesInScenarioOrderByCategoryTypeAndId)
{
    // Sensor 3 is declared absent and sensor 4 starts with no data; the expected order 1, 2, 4
    // shows that enumeration follows scenario order and leaves absent sensors out.
    ASSERT_TRUE(Start(Sensor(1, L"category SENSOR_CATEGORY_LIGHT\ntype SENSOR_TYPE_AMBIENT_LIGHT\nname \"Light\"") +
                      Sensor(2, L"category SENSOR_CATEGORY_MOTION\ntype SENSOR_TYPE_ACCELEROMETER_3D\nname \"Accel\"") +
                      L"sensor " + IdText(3) + L" absent\ncategory SENSOR_CATEGORY_MOTION\n" +
                      Sensor(4, L"category SENSOR_CATEGORY_MOTION\ntype SENSOR_TYPE_GYROMETER_3D\nstate no-data")));
    EXPECT_EQ(L"", ScenarioError());
    std::vector<ISensor*> sensors = All();
    ASSERT_EQ(3u, sensors.size()) << "the absent sensor is not listed";
    const int expected[] = {1, 2, 4};
    for (size_t i = 0; i < sensors.size(); i++) {
        SENSOR_ID id;
        ASSERT_EQ(S_OK, sensors[i]->GetID(&id));
        EXPECT_TRUE(IsEqualGUID(Id(expected[i]), id)) << i;
    }
    GUID category, type;
    sensors[0]->GetCategory(&category);
    sensors[0]->GetType(&type);
    EXPECT_TRUE(IsEqualGUID(SENSOR_CATEGORY_LIGHT, category));
    EXPECT_TRUE(IsEqualGUID(SENSOR_TYPE_AMBIENT_LIGHT, type));
    BSTR name = nullptr;
    ASSERT_EQ(S_OK, sensors[1]->GetFriendlyName(&name));
    EXPECT_STREQ(L"Accel", name);
    SysFreeString(name);
    SensorState state;
    ASSERT_EQ(S_OK, sensors[2]->GetState(&state));
    EXPECT_EQ(SENSOR_STATE_NO_DATA, state);
    PROPVARIANT property;
    ASSERT_EQ(S_OK, sensors[1]->GetProperty(SENSOR_PROPERTY_FRIENDLY_NAME, &property));
    EXPECT_STREQ(L"Accel", property.pwszVal);
    PropVariantClear(&property);
    // The persistent unique id is expected to be the scenario's own sensor id, handed out as a
    // GUID pointer in the PROPVARIANT.
    ASSERT_EQ(S_OK, sensors[1]->GetProperty(SENSOR_PROPERTY_PERSISTENT_UNIQUE_ID, &property));
    EXPECT_TRUE(IsEqualGUID(Id(2), *property.puuid));
    PropVariantClear(&property);
    IPortableDeviceValues* properties = nullptr;
    // A null key list asks for every property; at least five means defaults are filled in beyond
    // the name and category set in the scenario.
    ASSERT_EQ(S_OK, sensors[1]->GetProperties(nullptr, &properties));
    DWORD count = 0;
    properties->GetCount(&count);
    EXPECT_GE(count, 5u);
    properties->Release();
    ReleaseAll(sensors);

    ISensorCollection* motion = nullptr;
    ASSERT_EQ(S_OK, m_manager->GetSensorsByCategory(SENSOR_CATEGORY_MOTION, &motion));
    ULONG n = 0;
    motion->GetCount(&n);
    EXPECT_EQ(2u, n);
    motion->Release();
    // Starting from a non-null pointer shows that a failed lookup writes nullptr, rather than
    // leaving the output untouched.
    ISensorCollection* none = (ISensorCollection*)1;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), m_manager->GetSensorsByCategory(SENSOR_CATEGORY_SCANNER, &none));
    EXPECT_EQ(nullptr, none);
    ISensorCollection* gyros = nullptr;
    ASSERT_EQ(S_OK, m_manager->GetSensorsByType(SENSOR_TYPE_GYROMETER_3D, &gyros));
    gyros->GetCount(&n);
    EXPECT_EQ(1u, n);
    gyros->Release();
    ISensor* byId = nullptr;
    // Lookup by id finds sensor 4 even though it has no data, while the absent sensor 3 is not
    // found.
    ASSERT_EQ(S_OK, m_manager->GetSensorByID(Id(4), &byId));
    byId->Release();
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), m_manager->GetSensorByID(Id(3), &byId));
}

TEST_F(SimulatorClient, HandsOutEveryValueType)
{
    const wchar_t* body =
        L"value {01020304-0506-0708-090A-0B0C0D0E0F10},1 r4 const 1.5\n"
        L"value {01020304-0506-0708-090A-0B0C0D0E0F10},2 r8 const -2.25\n"
        L"value {01020304-0506-0708-090A-0B0C0D0E0F10},3 lpwstr const \"Gr\x00FC\x00DF Gott\"\n"
        L"value {01020304-0506-0708-090A-0B0C0D0E0F10},4 i4 const -42\n"
        L"value {01020304-0506-0708-090A-0B0C0D0E0F10},5 ui4 const 4000000000\n"
        L"value {01020304-0506-0708-090A-0B0C0D0E0F10},6 bool const 1\n"
        L"value {01020304-0506-0708-090A-0B0C0D0E0F10},7 filetime const 130000000000000000\n"
        L"value {01020304-0506-0708-090A-0B0C0D0E0F10},8 clsid const {C317C286-C468-4288-9975-D4C4587C442C}\n"
        L"value {01020304-0506-0708-090A-0B0C0D0E0F10},9 empty\n"
        L"value {01020304-0506-0708-090A-0B0C0D0E0F10},10 ui1[] const 1,2,255\n"
        L"value {01020304-0506-0708-090A-0B0C0D0E0F10},11 r8[] const 0.5,-1\n"
        L"value {01020304-0506-0708-090A-0B0C0D0E0F10},12 ui4[] const 7,8,9,10\n";
    // Each value line gives a key of the same GUID with pid 1 to 12, a variant type, a generator
    // and literal data; one sensor carries them all.
    ASSERT_TRUE(Start(Sensor(1, body)));
    std::vector<ISensor*> sensors = All();
    ASSERT_EQ(1u, sensors.size());
    ISensorDataReport* report = nullptr;
    ASSERT_EQ(S_OK, sensors[0]->GetData(&report));
    SYSTEMTIME stamp;
    ASSERT_EQ(S_OK, report->GetTimestamp(&stamp));
    // A year of at least 2020 shows the report's time stamp comes from the current clock rather
    // than staying zero.
    EXPECT_GE(stamp.wYear, 2020);
    IPortableDeviceValues* values = nullptr;
    ASSERT_EQ(S_OK, report->GetSensorValues(nullptr, &values));
    DWORD count = 0;
    ASSERT_EQ(S_OK, values->GetCount(&count));
    ASSERT_EQ(12u, count);
    const VARTYPE types[] = {VT_R4, VT_R8, VT_LPWSTR, VT_I4, VT_UI4, VT_BOOL, VT_FILETIME, VT_CLSID, VT_EMPTY,
                             VT_VECTOR | VT_UI1, VT_VECTOR | VT_R8, VT_VECTOR | VT_UI4};
    PROPVARIANT v[12];
    // The list is expected in scenario order, so position i carries pid i+1 and the i-th type of
    // the table.
    for (DWORD i = 0; i < count; i++) {
        PROPERTYKEY key;
        ASSERT_EQ(S_OK, values->GetAt(i, &key, &v[i]));
        EXPECT_EQ(i + 1, key.pid);
        EXPECT_EQ(types[i], v[i].vt) << i;
    }
    EXPECT_EQ(1.5f, v[0].fltVal);
    EXPECT_EQ(-2.25, v[1].dblVal);
    EXPECT_STREQ(L"Gr\x00FC\x00DF Gott", v[2].pwszVal);
    EXPECT_EQ(-42, v[3].lVal);
    EXPECT_EQ(4000000000u, v[4].ulVal);
    EXPECT_EQ(VARIANT_TRUE, v[5].boolVal);
    // FILETIME is rebuilt from its two halves, so the 64-bit constant must come back unchanged
    // through the simulator.
    EXPECT_EQ(130000000000000000ull, ((ULONGLONG)v[6].filetime.dwHighDateTime << 32) | v[6].filetime.dwLowDateTime);
    EXPECT_TRUE(IsEqualGUID(SENSOR_CATEGORY_ALL, *v[7].puuid));
    ASSERT_EQ(3u, v[9].caub.cElems);
    EXPECT_EQ(255, v[9].caub.pElems[2]);
    ASSERT_EQ(2u, v[10].cadbl.cElems);
    EXPECT_EQ(-1.0, v[10].cadbl.pElems[1]);
    ASSERT_EQ(4u, v[11].caul.cElems);
    EXPECT_EQ(10u, v[11].caul.pElems[3]);
    for (PROPVARIANT& value : v) PropVariantClear(&value);

    // The typed getters and the single-value call agree with the list.
    PROPERTYKEY key = {{0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}}, 4};
    LONG signedValue = 0;
    EXPECT_EQ(S_OK, values->GetSignedIntegerValue(key, &signedValue));
    EXPECT_EQ(-42, signedValue);
    FLOAT floatValue = 0;
    EXPECT_EQ(DISP_E_TYPEMISMATCH, values->GetFloatValue(key, &floatValue));
    key.pid = 3;
    LPWSTR text = nullptr;
    EXPECT_EQ(S_OK, values->GetStringValue(key, &text));
    EXPECT_STREQ(L"Gr\x00FC\x00DF Gott", text);
    CoTaskMemFree(text);
    // Pid 99 was never declared, so the single-value call reports not found.
    key.pid = 99;
    PROPVARIANT missing;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), report->GetSensorValue(key, &missing));
    values->Release();
    report->Release();
    ReleaseAll(sensors);
}

TEST_F(SimulatorClient, GeneratorsMoveBetweenReports)
{
    // The counter starts at 10 and steps by 5 per report; the sine is accepted only within 2 of
    // 100; the walk starts at 50 and steps at most 0.5 per report; the time stamp is taken when
    // the report is made.
    ASSERT_TRUE(Start(Sensor(1,
                             L"value SENSOR_DATA_TYPE_CUSTOM_VALUE1 i4 counter 10 5\n"
                             L"value SENSOR_DATA_TYPE_CUSTOM_VALUE2 r8 sine 2 200 100\n"
                             L"value SENSOR_DATA_TYPE_CUSTOM_VALUE3 r8 walk 50 0.5\n"
                             L"value SENSOR_DATA_TYPE_TIMESTAMP filetime now\n")));
    std::vector<ISensor*> sensors = All();
    ASSERT_EQ(1u, sensors.size());
    double lastWalk = 50;
    bool sineMoved = false, walkMoved = false;
    double firstSine = 0;
    // Six reports, 30 ms apart, give the time-driven sine room to change between reports.
    for (int i = 0; i < 6; i++) {
        ISensorDataReport* report = nullptr;
        ASSERT_EQ(S_OK, sensors[0]->GetData(&report));
        PROPVARIANT counter, sine, walk, stamp;
        report->GetSensorValue(SENSOR_DATA_TYPE_CUSTOM_VALUE1, &counter);
        report->GetSensorValue(SENSOR_DATA_TYPE_CUSTOM_VALUE2, &sine);
        report->GetSensorValue(SENSOR_DATA_TYPE_CUSTOM_VALUE3, &walk);
        report->GetSensorValue(SENSOR_DATA_TYPE_TIMESTAMP, &stamp);
        // Report i must hold 10 + 5*i, for example 35 at i = 5, so each GetData advances the
        // counter exactly once.
        EXPECT_EQ(10 + 5 * i, counter.lVal);
        EXPECT_GE(sine.dblVal, 98.0);
        EXPECT_LE(sine.dblVal, 102.0);
        if (i == 0) firstSine = sine.dblVal;
        sineMoved |= fabs(sine.dblVal - firstSine) > 1e-9;
        EXPECT_LE(fabs(walk.dblVal - lastWalk), 0.5 + 1e-9) << "one step at most";
        walkMoved |= walk.dblVal != lastWalk;
        lastWalk = walk.dblVal;
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        ULONGLONG a = ((ULONGLONG)stamp.filetime.dwHighDateTime << 32) | stamp.filetime.dwLowDateTime;
        ULONGLONG b = ((ULONGLONG)now.dwHighDateTime << 32) | now.dwLowDateTime;
        // The subtraction is unsigned, so a stamp later than now wraps to a huge number and fails
        // too; 10,000,000 ticks of 100 ns is one second.
        EXPECT_LT(b - a, 10000000ull) << "within a second of now";
        report->Release();
        Sleep(30);
    }
    EXPECT_TRUE(sineMoved);
    EXPECT_TRUE(walkMoved);
    ReleaseAll(sensors);
}

TEST_F(SimulatorClient, FaultsAsTheScenarioAsks)
{
    // Sensor 1 fails GetData and answers no name, sensor 2 fails its collection index and its
    // name, and sensor 3's second value fails on its own.
    ASSERT_TRUE(Start(Sensor(1, L"name none\nfault getdata") + Sensor(2, L"name fail\nfault index") +
                      Sensor(3,
                             L"name \"Values\"\n"
                             L"value SENSOR_DATA_TYPE_CUSTOM_VALUE1 i4 const 1\n"
                             L"value SENSOR_DATA_TYPE_CUSTOM_VALUE2 i4 const 2 fault\n"
                             L"value SENSOR_DATA_TYPE_CUSTOM_VALUE3 i4 const 3\n")));
    ISensorCollection* collection = nullptr;
    ASSERT_EQ(S_OK, m_manager->GetSensorsByCategory(SENSOR_CATEGORY_ALL, &collection));
    ULONG count = 0;
    collection->GetCount(&count);
    ASSERT_EQ(3u, count) << "a failing index still counts";
    ISensor* first = nullptr;
    // Set to a non-null value so the check below proves the failed GetAt cleared it.
    ISensor* second = (ISensor*)1;
    ISensor* third = nullptr;
    ASSERT_EQ(S_OK, collection->GetAt(0, &first));
    EXPECT_EQ(E_FAIL, collection->GetAt(1, &second));
    EXPECT_EQ(nullptr, second);
    ASSERT_EQ(S_OK, collection->GetAt(2, &third));
    // Index 3 is one past the count, a different failure from the faulted index 1.
    EXPECT_EQ(E_INVALIDARG, collection->GetAt(3, &second));
    collection->Release();

    BSTR name = (BSTR)1;
    EXPECT_TRUE(FAILED(first->GetFriendlyName(&name)));
    EXPECT_EQ(nullptr, name);
    ISensorDataReport* report = (ISensorDataReport*)1;
    EXPECT_TRUE(FAILED(first->GetData(&report)));
    EXPECT_EQ(nullptr, report);

    ASSERT_EQ(S_OK, third->GetData(&report));
    IPortableDeviceValues* values = nullptr;
    ASSERT_EQ(S_OK, report->GetSensorValues(nullptr, &values));
    DWORD n = 0;
    values->GetCount(&n);
    ASSERT_EQ(3u, n);
    PROPERTYKEY key;
    PROPVARIANT value;
    EXPECT_EQ(S_OK, values->GetAt(0, &key, &value));
    PropVariantClear(&value);
    // Only the faulted middle entry fails; the entry after it still answers, so one fault does not
    // spoil the rest of the list.
    EXPECT_EQ(E_FAIL, values->GetAt(1, &key, &value));
    EXPECT_EQ(S_OK, values->GetAt(2, &key, &value));
    EXPECT_EQ(3, value.lVal);
    values->Release();
    report->Release();

    ISensor* failingName = nullptr;
    ASSERT_EQ(S_OK, m_manager->GetSensorByID(Id(2), &failingName));
    // Sensor 2 could not be reached through the collection, but lookup by id still works and its
    // name fails as scripted.
    EXPECT_EQ(E_FAIL, failingName->GetFriendlyName(&name));
    failingName->Release();
    first->Release();
    third->Release();
}

TEST_F(SimulatorClient, TimelineArrivesChangesAndLeavesOnTime)
{
    // Sensor 2 starts absent and in state initializing; the timeline then makes it enter at 300
    // ms, puts sensor 1 into error at 450, sends it a shake event at 600 and makes it leave at
    // 750.
    ASSERT_TRUE(Start(Sensor(1, L"name \"Stays\"") + L"sensor " + IdText(2) + L" absent\nname \"Comes\"\nstate initializing\n" +
                      L"at 300 enter " + IdText(2) + L"\n" + L"at 450 state " + IdText(1) + L" error\n" +
                      L"at 600 event " + IdText(1) + L" SENSOR_EVENT_ACCELEROMETER_SHAKE\n" + L"at 750 leave " +
                      IdText(1) + L"\n"));
    RecordingManagerSink managerSink;
    RecordingSink sink;
    ASSERT_EQ(S_OK, m_manager->SetEventSink(&managerSink));
    std::vector<ISensor*> sensors = All();
    ASSERT_EQ(1u, sensors.size());
    ASSERT_EQ(S_OK, sensors[0]->SetEventSink(&sink));
    // Called with an empty event list before the wait, so the timeline's state, event and leave
    // calls are recorded.
    ASSERT_EQ(S_OK, sensors[0]->SetEventInterest(nullptr, 0));

    // The wait ends once the leave arrives, or 3 s after creation if it never does.
    ULONGLONG deadline = m_started + 3000;
    while (TickCount64() < deadline && sink.Count(L"leave") == 0) Sleep(20);

    EXPECT_EQ((LONG)Id(2).Data1, managerSink.entered);
    EXPECT_EQ(SENSOR_STATE_INITIALIZING, managerSink.enteredState);
    // The arrival must come no earlier than 50 ms before its 300 ms mark and within 900 ms after
    // creation, on a simulator thread.
    EXPECT_GE(managerSink.enteredTick - m_started, 250u);
    EXPECT_LT(managerSink.enteredTick - m_started, 900u);
    EXPECT_NE(GetCurrentThreadId(), managerSink.enteredThread);

    std::vector<RecordingSink::Call> calls = sink.Calls();
    // Exactly three calls in timeline order; no data arrives because the sensor has no values and
    // no interval.
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(L"state", calls[0].kind);
    EXPECT_EQ(SENSOR_STATE_ERROR, calls[0].argument);
    EXPECT_EQ(L"event", calls[1].kind);
    EXPECT_EQ((int)SENSOR_EVENT_ACCELEROMETER_SHAKE.Data1, calls[1].argument);
    EXPECT_EQ(L"leave", calls[2].kind);
    EXPECT_EQ((int)Id(1).Data1, calls[2].argument);
    const ULONGLONG at[] = {450, 600, 750};
    for (int i = 0; i < 3; i++) {
        // Each call is allowed from 50 ms before its scheduled time to 600 ms after it; for
        // example, the event at 600 must land between 550 and 1200 ms.
        EXPECT_GE(calls[i].tick - m_started, at[i] - 50) << i;
        EXPECT_LT(calls[i].tick - m_started, at[i] + 600) << i;
        EXPECT_NE(GetCurrentThreadId(), calls[i].thread);
    }

    ISensorDataReport* report = nullptr;
    // After leaving, the old interface still exists but reports the device as not connected.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED), sensors[0]->GetData(&report)) << "it has left";
    std::vector<ISensor*> now = All();
    ASSERT_EQ(1u, now.size());
    SENSOR_ID id;
    now[0]->GetID(&id);
    EXPECT_TRUE(IsEqualGUID(Id(2), id)) << "the arrival is listed, the departed sensor is not";
    ReleaseAll(now);

    // Removing both sinks must drop every reference the simulator took, which the reference counts
    // below confirm.
    sensors[0]->SetEventSink(nullptr);
    m_manager->SetEventSink(nullptr);
    ReleaseAll(sensors);
    EXPECT_EQ(1, sink.References()) << "the simulator let go of the sink";
    EXPECT_EQ(1, managerSink.references);
}

TEST_F(SimulatorClient, DeliversFromSeveralThreadsAtOnce)
{
    std::wstring text;
    // Four sensors each reporting every 5 ms with a counter, all delivering to one shared sink.
    for (int i = 1; i <= 4; i++) text += Sensor(i, L"interval 5\nvalue SENSOR_DATA_TYPE_CUSTOM_VALUE1 i4 counter 0 1");
    ASSERT_TRUE(Start(text));
    // Each data call sleeps 15 ms, longer than the interval, so overlapping deliveries show up in
    // MostInside.
    RecordingSink sink(15);
    std::vector<ISensor*> sensors = All();
    ASSERT_EQ(4u, sensors.size());
    for (ISensor* sensor : sensors) sensor->SetEventSink(&sink);
    Sleep(600);
    // After the sinks are removed, calls already running can still finish, so the records are read
    // only once none is inside.
    for (ISensor* sensor : sensors) sensor->SetEventSink(nullptr);
    while (sink.Inside() > 0) Sleep(5);

    std::set<DWORD> threads;
    for (const RecordingSink::Call& call : sink.Calls()) {
        EXPECT_EQ(L"data", call.kind);
        threads.insert(call.thread);
    }
    // 600 ms of four sensors with 15 ms calls should give at least 40 reports even if delivery is
    // slow.
    EXPECT_GE(sink.Calls().size(), 40u);
    EXPECT_GE(threads.size(), 2u);
    EXPECT_EQ(0u, threads.count(GetCurrentThreadId()));
    EXPECT_GE(sink.MostInside(), 2) << "calls for different sensors overlap";
    ReleaseAll(sensors);
    EXPECT_EQ(1, sink.References());
}

TEST_F(SimulatorClient, NoCallStartsAfterTheSinkIsRemoved)
{
    // A 1 ms interval makes a call very likely to be in progress whenever the sink is removed.
    ASSERT_TRUE(Start(Sensor(1, L"interval 1\nvalue SENSOR_DATA_TYPE_CUSTOM_VALUE1 i4 counter 0 1")));
    RecordingSink sink;
    std::vector<ISensor*> sensors = All();
    ASSERT_EQ(1u, sensors.size());
    for (int round = 0; round < 5; round++) {
        ASSERT_EQ(S_OK, sensors[0]->SetEventSink(&sink));
        Sleep(100);
        // Wait out a call that began before the removal; after that the count must not grow over
        // the next 150 ms.
        ASSERT_EQ(S_OK, sensors[0]->SetEventSink(nullptr));
        while (sink.Inside() > 0) Sleep(1);
        size_t seen = sink.Calls().size();
        Sleep(150);
        EXPECT_EQ(seen, sink.Calls().size()) << "round " << round;
    }
    // Five rounds of 100 ms registered, so at least 100 reports are expected in total.
    EXPECT_GE(sink.Calls().size(), 100u) << "about a thousand reports a second while registered";
    ReleaseAll(sensors);
    EXPECT_EQ(1, sink.References());
}

TEST_F(SimulatorClient, StandardClientCreationAndBadScenario)
{
    // A client written against the platform headers may create the class directly.
    std::wstring path = harness::ScratchDir(L"sensorsim-bad") + L"bad.scenario";
    ASSERT_TRUE(harness::WriteFileBytes(path, "sensor {11111111-2222-3333-4444-555555555555}\nnonsense here\n"));
    SetEnvironmentVariableW(L"SENSORSIM_SCENARIO", path.c_str());
    ISensorManager* manager = nullptr;
    // Creation by class id must succeed even though the scenario is bad; the manager then holds no
    // sensors.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SensorManager, nullptr, CLSCTX_INPROC_SERVER, IID_ISensorManager,
                                     (void**)&manager));
    EXPECT_EQ(0u, ScenarioError().find(L"line 2: unknown keyword nonsense"));
    ISensorCollection* collection = (ISensorCollection*)1;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), manager->GetSensorsByCategory(SENSOR_CATEGORY_ALL, &collection));
    EXPECT_EQ(nullptr, collection);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(S_OK, manager->QueryInterface(IID_IUnknown, (void**)&unknown));
    unknown->Release();
    ISensorEvents* wrong = nullptr;
    // The manager answers only its own interfaces, so asking it for the sink interface must fail.
    EXPECT_EQ(E_NOINTERFACE, manager->QueryInterface(IID_ISensorEvents, (void**)&wrong));
    manager->Release();

    // A path that does not exist still yields a manager, with a read error recorded instead.
    SetEnvironmentVariableW(L"SENSORSIM_SCENARIO", (path + L".missing").c_str());
    ASSERT_TRUE(Create());
    EXPECT_EQ(0u, ScenarioError().find(L"cannot read the scenario file"));
}

TEST_F(SimulatorClient, ReplaysARecordingBesideTheScenario)
{
    // The file lies beside the scenario, which names it relative to its own folder.
    std::wstring wideId = IdText(7);
    // The GUID text is plain ASCII, so copying it character by character gives the narrow form the
    // CSV needs.
    std::string id(wideId.begin(), wideId.end());
    std::string recording =
        "\xEF\xBB\xBFTime,Sensor,Sensor ID,Item,Value\r\n"
        "2026-12-11T12:00:00.000+01:00,Field sensor," + id +
        ",CUSTOM VALUE1,7\r\n"
        "2026-12-11T12:00:00.000+01:00,Field sensor," + id +
        ",CUSTOM VALUE2,\"x, y\"\r\n"
        "garbage\r\n"
        "2026-12-11T12:00:00.100+01:00,Field sensor," + id +
        ",CUSTOM VALUE1,8\r\n";
    std::wstring folder = harness::ScratchDir(L"sensorsim-replay");
    ASSERT_TRUE(harness::WriteFileBytes(folder + L"field.csv", recording));
    // The recording is named relative to the scenario's folder and played at speed 2.
    ASSERT_TRUE(harness::WriteFileBytes(folder + L"replay.scenario", "replay \"field.csv\" speed 2\n"));
    SetEnvironmentVariableW(L"SENSORSIM_SCENARIO", (folder + L"replay.scenario").c_str());
    ASSERT_TRUE(Create());
    EXPECT_EQ(L"", ScenarioError());
    // The malformed row only adds a warning; the scenario error stays empty and the other rows
    // still play.
    EXPECT_EQ(0u, ScenarioWarnings().find(L"field.csv line 4: 1 fields, not 5")) << ScenarioWarnings();
    ISensor* sensor = nullptr;
    ASSERT_EQ(S_OK, m_manager->GetSensorByID(Id(7), &sensor));
    BSTR name = nullptr;
    ASSERT_EQ(S_OK, sensor->GetFriendlyName(&name));
    EXPECT_STREQ(L"Field sensor", name);
    SysFreeString(name);
    // Before anybody listens the sensor answers its first recorded values.
    ISensorDataReport* report = nullptr;
    ASSERT_EQ(S_OK, sensor->GetData(&report));
    PROPVARIANT value;
    ASSERT_EQ(S_OK, report->GetSensorValue(SENSOR_DATA_TYPE_CUSTOM_VALUE1, &value));
    // The recorded 7 comes back as an unsigned 32-bit value, while the quoted field stays one
    // string, comma included.
    EXPECT_EQ(VT_UI4, value.vt);
    EXPECT_EQ(7u, value.ulVal);
    ASSERT_EQ(S_OK, report->GetSensorValue(SENSOR_DATA_TYPE_CUSTOM_VALUE2, &value));
    EXPECT_EQ(VT_LPWSTR, value.vt);
    EXPECT_STREQ(L"x, y", value.pwszVal);
    PropVariantClear(&value);
    report->Release();
    // Both recorded reports reach a listener.
    RecordingSink sink;
    ASSERT_EQ(S_OK, sensor->SetEventSink(&sink));
    // Waits up to 4 s in 20 ms steps for both recorded reports; without looping, exactly two
    // arrive.
    for (int i = 0; i < 200 && sink.Count(L"data") < 2; i++) Sleep(20);
    EXPECT_EQ(2u, sink.Count(L"data"));
    sensor->SetEventSink(nullptr);
    sensor->Release();

    ASSERT_TRUE(Start(L"replay \"missing.csv\"\n"));
    EXPECT_EQ(0u, ScenarioError().find(L"line 1: cannot read the recording ")) << ScenarioError();
    EXPECT_EQ(L"", ScenarioWarnings());
}

TEST_F(SimulatorClient, AReplayLoopsAtItsSpeedStampedOnItsSchedule)
{
    // Two reports 100 ms apart: looped at twice the speed, a report every 50 ms.
    std::wstring wideId = IdText(8);
    std::string id(wideId.begin(), wideId.end());
    // Two rows 100 ms apart; at speed 2 that becomes 50 ms between reports.
    std::string recording = "Time,Sensor,Sensor ID,Item,Value\r\n"
                            "2026-12-11T12:00:00.000+01:00,Looper," + id + ",CUSTOM VALUE1,1\r\n"
                            "2026-12-11T12:00:00.100+01:00,Looper," + id + ",CUSTOM VALUE1,2\r\n";
    std::wstring folder = harness::ScratchDir(L"sensorsim-replay-loop");
    ASSERT_TRUE(harness::WriteFileBytes(folder + L"loop.csv", recording));
    ASSERT_TRUE(harness::WriteFileBytes(folder + L"loop.scenario", "replay \"loop.csv\" loop speed 2\n"));
    SetEnvironmentVariableW(L"SENSORSIM_SCENARIO", (folder + L"loop.scenario").c_str());
    ASSERT_TRUE(Create());
    EXPECT_EQ(L"", ScenarioError());
    ISensor* sensor = nullptr;
    ASSERT_EQ(S_OK, m_manager->GetSensorByID(Id(8), &sensor));
    RecordingSink sink;
    ASSERT_EQ(S_OK, sensor->SetEventSink(&sink));
    // Waits up to 8 s for eight reports, four passes over the two-row recording.
    for (int i = 0; i < 400 && sink.Count(L"data") < 8; i++) Sleep(20);
    sensor->SetEventSink(nullptr);
    sensor->Release();
    std::vector<int> stamps;
    for (const RecordingSink::Call& call : sink.Calls())
        if (call.kind == L"data") stamps.push_back(call.argument);
    ASSERT_GE(stamps.size(), 8u) << "the recording of two reports went round four times";
    // The stamps keep the schedule exactly, however late a thread woke.
    for (size_t i = 1; i < stamps.size(); i++) EXPECT_NEAR(50, (stamps[i] - stamps[i - 1] + 60000) % 60000, 1) << i;
}

TEST_F(SimulatorClient, ScenarioFromRegistryElseTheDemo)
{
    std::wstring path = harness::ScratchDir(L"sensorsim-registry") + L"registry.scenario";
    std::string text = "sensor {77777777-2222-3333-4444-555555555555}\nname \"From the registry\"\n";
    ASSERT_TRUE(harness::WriteFileBytes(path, text));
    HKEY key;
    // The registry value is used only when the environment variable is unset, so the variable is
    // cleared before Create.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyW(HKEY_CURRENT_USER, L"Software\\SensorSimulator", &key));
    // The byte count covers the terminating null: (characters + 1) * 2 for wide text.
    RegSetValueExW(key, L"Scenario", 0, REG_SZ, (const BYTE*)path.c_str(), (DWORD)((path.size() + 1) * 2));
    RegCloseKey(key);
    SetEnvironmentVariableW(L"SENSORSIM_SCENARIO", nullptr);
    ASSERT_TRUE(Create());
    std::vector<ISensor*> sensors = All();
    // The key is removed once the manager has been created and listed, so the next Create finds
    // neither source.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\SensorSimulator");
    ASSERT_EQ(1u, sensors.size());
    BSTR name = nullptr;
    sensors[0]->GetFriendlyName(&name);
    EXPECT_STREQ(L"From the registry", name);
    SysFreeString(name);
    ReleaseAll(sensors);

    // With no variable and no registry value, the built-in demo is loaded.
    ASSERT_TRUE(Create());
    sensors = All();
    EXPECT_GE(sensors.size(), 15u) << "the built-in demo";
    int failing = 0, withValues = 0;
    for (ISensor* sensor : sensors) {
        ISensorDataReport* report = nullptr;
        if (FAILED(sensor->GetData(&report))) {
            failing++;
            continue;
        }
        IPortableDeviceValues* values = nullptr;
        DWORD count = 0;
        if (SUCCEEDED(report->GetSensorValues(nullptr, &values))) {
            values->GetCount(&count);
            values->Release();
        }
        withValues += count > 0;
        report->Release();
    }
    // The demo includes exactly one sensor whose GetData fails, and nearly all the others report
    // at least one value.
    EXPECT_EQ(1, failing);
    EXPECT_GE(withValues, 13);
    ReleaseAll(sensors);
}

namespace {

// A one-key request for SetProperties, made with the platform's value store (the simulator
// hands one out as the results of any call).
IPortableDeviceValues* Request(ISensor* sensor, const PROPERTYKEY& key, const PROPVARIANT& value)
{
    // Borrows a value store from GetProperties and empties it, so the request holds only the one
    // key; nullptr when no store can be had, and the caller releases it.
    IPortableDeviceValues* values = nullptr;
    if (FAILED(sensor->GetProperties(nullptr, &values)) || !values) return nullptr;
    values->Clear();
    values->SetValue(key, &value);
    return values;
}

// Per-key results come back as VT_ERROR codes; E_UNEXPECTED marks a missing or differently typed
// entry, so it cannot be mistaken for any expected answer.
HRESULT Answer(IPortableDeviceValues* results, const PROPERTYKEY& key)
{
    PROPVARIANT value;
    PropVariantInit(&value);
    HRESULT answer = E_UNEXPECTED;
    if (results && SUCCEEDED(results->GetValue(key, &value)) && value.vt == VT_ERROR) answer = value.scode;
    PropVariantClear(&value);
    return answer;
}

// 0xFFFFFFFF marks a failed or non-VT_UI4 read, a value none of the checked intervals uses.
ULONG UnsignedProperty(ISensor* sensor, const PROPERTYKEY& key)
{
    PROPVARIANT value;
    PropVariantInit(&value);
    ULONG number = 0xFFFFFFFF;
    if (SUCCEEDED(sensor->GetProperty(key, &value)) && value.vt == VT_UI4) number = value.ulVal;
    PropVariantClear(&value);
    return number;
}

}  // namespace

TEST_F(SimulatorClient, PropertiesFromTheScenarioAndTheReportIntervalPerKey)
{
    // Sensor 1 has interval 0 and a minimum of 25 ms; sensor 2 keeps the defaults, and the
    // timeline changes its manufacturer at 300 ms.
    ASSERT_TRUE(Start(Sensor(1, L"interval 0\nproperty SENSOR_PROPERTY_MODEL lpwstr \"M-1\"\n"
                                L"property SENSOR_PROPERTY_MIN_REPORT_INTERVAL ui4 25\n"
                                L"value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 0 1") +
                      Sensor(2, L"value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 const 1") + L"at 300 property " + IdText(2) +
                      L" SENSOR_PROPERTY_MANUFACTURER \"Other\"\n"));
    std::vector<ISensor*> sensors = All();
    ASSERT_EQ(2u, sensors.size());
    PROPVARIANT value;
    PropVariantInit(&value);
    ASSERT_EQ(S_OK, sensors[0]->GetProperty(SENSOR_PROPERTY_MODEL, &value));
    EXPECT_STREQ(L"M-1", value.pwszVal) << "the scenario's property over the default";
    PropVariantClear(&value);
    EXPECT_EQ(25u, UnsignedProperty(sensors[0], SENSOR_PROPERTY_MIN_REPORT_INTERVAL));
    // Sensor 2 declares no minimum, so it answers the simulator's default of 10 ms.
    EXPECT_EQ(10u, UnsignedProperty(sensors[1], SENSOR_PROPERTY_MIN_REPORT_INTERVAL)) << "the default minimum";
    EXPECT_EQ(0u, UnsignedProperty(sensors[0], SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL));

    RecordingSink sink;
    ASSERT_EQ(S_OK, sensors[0]->SetEventSink(&sink));
    ASSERT_EQ(S_OK, sensors[1]->SetEventSink(&sink));
    PROPVARIANT asked;
    PropVariantInit(&asked);
    asked.vt = VT_UI4;

    // Below the minimum, or not an unsigned number: refused for that key, nothing changes.
    asked.ulVal = 24;
    IPortableDeviceValues* request = Request(sensors[0], SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL, asked);
    ASSERT_TRUE(request);
    // The model key is added to the same request, so one call shows a value refusal and a
    // read-only refusal side by side.
    request->SetValue(SENSOR_PROPERTY_MODEL, &asked);
    IPortableDeviceValues* results = nullptr;
    // S_FALSE means at least one key was refused, with each key's reason in results.
    EXPECT_EQ(S_FALSE, sensors[0]->SetProperties(request, &results)) << "a key was refused";
    EXPECT_EQ(E_INVALIDARG, Answer(results, SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL));
    EXPECT_EQ(E_ACCESSDENIED, Answer(results, SENSOR_PROPERTY_MODEL)) << "read-only";
    results->Release();
    request->Release();
    // The refused 24 left the interval unchanged at 0.
    EXPECT_EQ(0u, UnsignedProperty(sensors[0], SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL));
    EXPECT_EQ(E_POINTER, sensors[0]->SetProperties(nullptr, &results));

    // An accepted interval: the sensor without one starts reporting at it, and says that a
    // property changed.
    asked.ulVal = 25;
    // 25 equals the minimum, so it is accepted; the sensor that had no interval now reports at 25
    // ms.
    request = Request(sensors[0], SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL, asked);
    ASSERT_EQ(S_OK, sensors[0]->SetProperties(request, &results));
    EXPECT_EQ(S_OK, Answer(results, SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL));
    results->Release();
    request->Release();
    EXPECT_EQ(25u, UnsignedProperty(sensors[0], SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL));
    // Up to 20 s for four reports at the new interval.
    const ULONGLONG start = TickCount64();
    while (sink.Count(L"data") < 4 && TickCount64() - start < 20000) Sleep(20);
    EXPECT_GE(sink.Count(L"data"), 4u) << "reports at the new interval";

    // The timeline changes a property of the other sensor.
    while (TickCount64() - start < 20000) {
        PropVariantInit(&value);
        bool changed = SUCCEEDED(sensors[1]->GetProperty(SENSOR_PROPERTY_MANUFACTURER, &value)) &&
                       value.vt == VT_LPWSTR && wcscmp(value.pwszVal, L"Other") == 0;
        PropVariantClear(&value);
        if (changed && sink.Count(L"event") >= 2) break;
        Sleep(20);
    }
    // Both sensors deliver to the same sink: one event from the accepted interval on sensor 1 and
    // one from the timeline change on sensor 2.
    EXPECT_EQ(2u, sink.Count(L"event")) << "one property-change event for each change";
    for (const RecordingSink::Call& call : sink.Calls()) {
        if (call.kind == L"event") {
            EXPECT_EQ((int)SENSOR_EVENT_PROPERTY_CHANGED.Data1, call.argument);
        }
    }
    sensors[0]->SetEventSink(nullptr);
    sensors[1]->SetEventSink(nullptr);
    ReleaseAll(sensors);
}


namespace {

// Joins the two halves into one 64-bit count of 100-ns ticks, so times can be subtracted.
ULONGLONG Ticks(const FILETIME& time)
{
    return ((ULONGLONG)time.dwHighDateTime << 32) | time.dwLowDateTime;
}

// A sensor-event sink that keeps, for every data event, when it arrived, the report's
// counter (CUSTOM_VALUE1) and what the report's GetTimestamp answered.
class ReportSink : public ISensorEvents {
public:
    // One data delivery: arrival time on two clocks, the counter value and what GetTimestamp
    // answered.
    struct Arrival {
        double at;          // milliseconds on the performance counter
        ULONGLONG clock;    // the system time of arrival, 100-ns ticks
        LONG counter;       // -1: none
        HRESULT stamped;
        ULONGLONG stamp;    // 100-ns ticks
    };
    ReportSink() { InitializeCriticalSection(&m_lock); }
    ~ReportSink() { DeleteCriticalSection(&m_lock); }

    // Clears the output on an unknown interface, then takes a reference only on success.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        *object = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISensorEvents) ? this : nullptr;
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_references); }
    ULONG STDMETHODCALLTYPE Release() override { return InterlockedDecrement(&m_references); }
    HRESULT STDMETHODCALLTYPE OnStateChanged(ISensor*, SensorState) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnEvent(ISensor*, REFGUID, IPortableDeviceValues*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnLeave(REFSENSOR_ID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDataUpdated(ISensor*, ISensorDataReport* report) override
    {
        Arrival arrival = {};
        LARGE_INTEGER now, frequency;
        QueryPerformanceCounter(&now);
        QueryPerformanceFrequency(&frequency);
        // Performance-counter ticks converted to milliseconds, for example 3,000,000 ticks at
        // 1,000,000 per second gives 3000 ms; gaps between arrivals come from this clock.
        arrival.at = (double)now.QuadPart * 1000.0 / (double)frequency.QuadPart;
        FILETIME clock;
        GetSystemTimeAsFileTime(&clock);
        arrival.clock = Ticks(clock);
        PROPVARIANT value;
        PropVariantInit(&value);
        // The counter is kept only when present and VT_I4; otherwise -1, which no counter starting
        // at 0 reaches.
        bool counted = SUCCEEDED(report->GetSensorValue(SENSOR_DATA_TYPE_CUSTOM_VALUE1, &value)) && value.vt == VT_I4;
        arrival.counter = counted ? value.lVal : -1;
        PropVariantClear(&value);
        SYSTEMTIME time;
        FILETIME stamp;
        arrival.stamped = report->GetTimestamp(&time);
        // The stamp is filled only on success; otherwise it stays 0, and stamped keeps the failure
        // code for the test.
        if (SUCCEEDED(arrival.stamped) && SystemTimeToFileTime(&time, &stamp)) arrival.stamp = Ticks(stamp);
        EnterCriticalSection(&m_lock);
        m_arrivals.push_back(arrival);
        LeaveCriticalSection(&m_lock);
        return S_OK;
    }

    std::vector<Arrival> Arrivals()
    {
        EnterCriticalSection(&m_lock);
        std::vector<Arrival> arrivals = m_arrivals;
        LeaveCriticalSection(&m_lock);
        return arrivals;
    }
    LONG References() const { return m_references; }

private:
    volatile LONG m_references = 1;
    CRITICAL_SECTION m_lock;
    std::vector<Arrival> m_arrivals;
};

// Each report increments by 1 from 0, so consecutive reports carry consecutive counters and gaps
// reveal lost ones.
const wchar_t* const Counter = L"value SENSOR_DATA_TYPE_CUSTOM_VALUE1 i4 counter 0 1\n";

class Misbehaving : public SimulatorClient {
protected:
    // Starts the scenario and listens to each of its sensors until every one delivered
    // `count` reports (or 30 s passed); answers what reached each, sensor by sensor.
    std::vector<std::vector<ReportSink::Arrival>> Listen(const std::wstring& scenario, size_t count)
    {
        // Empty when Start fails, so the size assertions in the tests fail before any indexing.
        std::vector<std::vector<ReportSink::Arrival>> arrivals;
        if (!Start(scenario)) return arrivals;
        EXPECT_EQ(L"", ScenarioError());
        std::vector<ISensor*> sensors = All();
        // One sink per sensor, sized before any sink is registered, so the vector never
        // reallocates and the addresses handed to the simulator stay valid.
        std::vector<ReportSink> sinks(sensors.size());
        for (size_t i = 0; i < sensors.size(); i++) EXPECT_EQ(S_OK, sensors[i]->SetEventSink(&sinks[i]));
        const ULONGLONG start = TickCount64();
        // Waits sensor by sensor, all within one shared 30 s budget from start.
        for (size_t i = 0; i < sinks.size(); i++)
            while (sinks[i].Arrivals().size() < count && TickCount64() - start < 30000) Sleep(20);
        for (ISensor* sensor : sensors) sensor->SetEventSink(nullptr);
        ReleaseAll(sensors);
        // A reference count above 1 means the simulator still holds the sink, for example inside a
        // call that began before removal; the arrivals are copied only after it lets go.
        for (ReportSink& sink : sinks) {
            while (sink.References() > 1) Sleep(5);  // a call that already began
            arrivals.push_back(sink.Arrivals());
            EXPECT_GE(arrivals.back().size(), count);
        }
        return arrivals;
    }
};

}  // namespace

TEST_F(Misbehaving, JitterSpreadsTheGapsAroundTheInterval)
{
    std::vector<std::vector<ReportSink::Arrival>> arrivals =
        Listen(Sensor(1, L"interval 40\njitter 30\n") + Counter, 120);
    ASSERT_EQ(1u, arrivals.size());
    const std::vector<ReportSink::Arrival>& reports = arrivals[0];
    ASSERT_GE(reports.size(), 120u);
    // The gaps spread evenly over 10 to 70 ms: about a quarter below 25 and a quarter above
    // 55, where a steady sensor has next to none.
    size_t n = reports.size() - 1, shorter = 0, longer = 0, bounded = 0;
    double sum = 0, squares = 0;
    for (size_t i = 1; i < reports.size(); i++) {
        double gap = reports[i].at - reports[i - 1].at;
        sum += gap;
        squares += gap * gap;
        shorter += gap < 25;
        longer += gap > 55;
        bounded += gap <= 70 + 60;  // with room for the scheduler
    }
    double mean = sum / (double)n;
    // Standard deviation as the square root of the mean square minus the squared mean; for uniform
    // gaps over ±30 ms that is 30 / sqrt(3), about 17.
    double deviation = sqrt(squares / (double)n - mean * mean);
    EXPECT_NEAR(40, mean, 12);
    EXPECT_GE(deviation, 8) << "uniform over +-30 ms: about 17";
    EXPECT_GE(shorter, n / 10);
    EXPECT_GE(longer, n / 10);
    EXPECT_GE(bounded, n - n / 20);
    // Jitter only moves reports in time, so no counter may be skipped.
    for (size_t i = 1; i < reports.size(); i++) EXPECT_EQ(reports[i - 1].counter + 1, reports[i].counter);
}

TEST_F(Misbehaving, DropLosesEveryTenthReport)
{
    // Interval 20 with drop 10; 60 kept reports span at least counters 0 to 65, which loses 9, 19,
    // ..., 59, six in all.
    std::vector<std::vector<ReportSink::Arrival>> arrivals = Listen(Sensor(1, L"interval 20\ndrop 10\n") + Counter, 60);
    ASSERT_EQ(1u, arrivals.size());
    const std::vector<ReportSink::Arrival>& reports = arrivals[0];
    ASSERT_GE(reports.size(), 60u);
    // The first report made is number 0, so the lost ones are 9, 19, 29, ...
    std::set<LONG> seen;
    for (const ReportSink::Arrival& report : reports) seen.insert(report.counter);
    // The set is as large as the list only when no counter arrived twice.
    EXPECT_EQ(reports.size(), seen.size()) << "each report once";
    size_t lost = 0;
    for (LONG counter = 0; counter <= *seen.rbegin(); counter++) {
        // Each counter ending in 9 must be absent, and every other counter up to the highest seen
        // must be present.
        EXPECT_EQ(counter % 10 != 9, seen.count(counter) == 1) << counter;
        lost += seen.count(counter) == 0;
    }
    EXPECT_GE(lost, 5u);
}

TEST_F(Misbehaving, BurstDeliversSeveralReportsAtOnce)
{
    std::vector<std::vector<ReportSink::Arrival>> arrivals =
        Listen(Sensor(1, L"interval 100\nburst 5 500\n") + Counter, 45);
    ASSERT_EQ(1u, arrivals.size());
    const std::vector<ReportSink::Arrival>& reports = arrivals[0];
    ASSERT_GE(reports.size(), 45u);
    // Five reports within a short span, where a steady sensor has 400 ms between the first
    // and the fifth; four regular ones between bursts.
    size_t bursts = 0;
    // Slides over five consecutive arrivals; when they span under 60 ms, that counts as a burst
    // and all five are skipped, so no report counts in two bursts.
    for (size_t i = 0; i + 4 < reports.size();) {
        if (reports[i + 4].at - reports[i].at < 60) {
            bursts++;
            i += 5;
        } else {
            i++;
        }
    }
    EXPECT_GE(bursts, 3u);
    // Reports outside bursts must number at least two per burst, so regular delivery continues
    // between them.
    EXPECT_GE(reports.size() - 5 * bursts, 2 * bursts) << "the regular reports go on between bursts";
    // Burst reports keep the counter sequence, so they are not duplicates.
    for (size_t i = 1; i < reports.size(); i++) EXPECT_EQ(reports[i - 1].counter + 1, reports[i].counter);
}

TEST_F(Misbehaving, StampsLagOrAreMissing)
{
    // Sensor 1 stamps its reports 50 ms late and also carries a time stamp value; sensor 2 gives
    // no stamp at all; both count reports.
    std::vector<std::vector<ReportSink::Arrival>> arrivals =
        Listen(Sensor(1, L"interval 20\nstamp late 50\nvalue SENSOR_DATA_TYPE_TIMESTAMP filetime now\n") + Counter +
                   Sensor(2, L"interval 20\nstamp none\n") + Counter,
               50);
    ASSERT_EQ(2u, arrivals.size());
    // Stamped 50 ms before the report was made, which is before it arrives.
    size_t late = 0;
    const std::vector<ReportSink::Arrival>& lagging = arrivals[0];
    for (size_t i = 0; i < lagging.size(); i++) {
        ASSERT_EQ(S_OK, lagging[i].stamped);
        // Arrival minus stamp in milliseconds; for example, 600,000 ticks of 100 ns is 60 ms,
        // which falls in the accepted 40 to 999 ms.
        LONGLONG delay = ((LONGLONG)lagging[i].clock - (LONGLONG)lagging[i].stamp) / 10000;
        late += delay >= 40 && delay < 1000;
        if (i) {
            EXPECT_LE(lagging[i - 1].stamp, lagging[i].stamp) << "later reports, later stamps";
        }
    }
    // At least nine in ten reports must show the lag; the rest allow for slow clocks.
    EXPECT_GE(late, lagging.size() - lagging.size() / 10);
    size_t unstamped = 0;
    // An unstamped report must answer not found for its stamp yet still carry its counter.
    for (const ReportSink::Arrival& report : arrivals[1])
        unstamped += report.stamped == HRESULT_FROM_WIN32(ERROR_NOT_FOUND) && report.counter >= 0;
    EXPECT_EQ(arrivals[1].size(), unstamped) << "no time stamp, the values are there";

    // GetData's reports are stamped alike; the time stamp value tells the report's stamp.
    ISensor* sensor = nullptr;
    ISensorDataReport* report = nullptr;
    SYSTEMTIME time;
    FILETIME stamp, now;
    ASSERT_EQ(S_OK, m_manager->GetSensorByID(Id(1), &sensor));
    ASSERT_EQ(S_OK, sensor->GetData(&report));
    GetSystemTimeAsFileTime(&now);
    ASSERT_EQ(S_OK, report->GetTimestamp(&time));
    ASSERT_TRUE(SystemTimeToFileTime(&time, &stamp));
    // GetData is lagged like the pushed reports: at least 40 ms before the moment just taken.
    EXPECT_GE((LONGLONG)(Ticks(now) - Ticks(stamp)), 40 * 10000);
    PROPVARIANT value;
    ASSERT_EQ(S_OK, report->GetSensorValue(SENSOR_DATA_TYPE_TIMESTAMP, &value));
    // Unsigned difference, so the value must not be earlier than the report's stamp and must lie
    // within 10000 ticks, one millisecond, after it; SYSTEMTIME keeps milliseconds only.
    EXPECT_LT(Ticks(value.filetime) - Ticks(stamp), 10000u) << "the same moment, to the millisecond";
    report->Release();
    sensor->Release();
    ASSERT_EQ(S_OK, m_manager->GetSensorByID(Id(2), &sensor));
    ASSERT_EQ(S_OK, sensor->GetData(&report));
    // GetData on the unstamped sensor answers not found for the stamp, just as the pushed reports
    // did.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), report->GetTimestamp(&time));
    report->Release();
    sensor->Release();
}
