// The least a client of the sensor platform does to show what it has: COM started as the
// viewer starts it, the platform's sensor manager, every sensor enumerated and its current
// report read once, then a dialog with one empty tree view. The start-up benchmark
// measures the viewer against it: what is left above it is the viewer's own cost.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <sensorsapi.h>

namespace {

const GUID CategoryAll = {0xC317C286, 0xC468, 0x4288, {0x99, 0x75, 0xD4, 0xC4, 0x58, 0x7C, 0x44, 0x2C}};
const IID SensorManagerId = {0xBD77DB67, 0x45A8, 0x42DC, {0x8D, 0x00, 0x6D, 0xCF, 0x15, 0xF8, 0x37, 0x7A}};

INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_CLOSE || (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL)) {
        EndDialog(window, 0);
        return TRUE;
    }
    return FALSE;
}

// Every sensor's name, category, ID and current report, once. Answers how many were read.
ULONG ReadEverySensor(ISensorManager* manager)
{
    ISensorCollection* collection = nullptr;
    ULONG count = 0, read = 0;
    if (FAILED(manager->GetSensorsByCategory(CategoryAll, &collection)) || !collection) return 0;
    if (SUCCEEDED(collection->GetCount(&count))) {
        for (ULONG i = 0; i < count; i++) {
            ISensor* sensor = nullptr;
            if (FAILED(collection->GetAt(i, &sensor)) || !sensor) continue;
            BSTR name = nullptr;
            if (SUCCEEDED(sensor->GetFriendlyName(&name))) SysFreeString(name);
            GUID category = GUID_NULL, id = GUID_NULL;
            sensor->GetCategory(&category);
            sensor->GetID(&id);
            ISensorDataReport* report = nullptr;
            if (SUCCEEDED(sensor->GetData(&report)) && report) {
                read++;
                report->Release();
            }
            sensor->Release();
        }
    }
    collection->Release();
    return read;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int)
{
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_TREEVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    HRESULT started = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ISensorManager* manager = nullptr;
    CLSID managerClass;
    if (SUCCEEDED(CLSIDFromProgID(L"SensorsApi.SensorManager.1", &managerClass)) &&
        SUCCEEDED(CoCreateInstance(managerClass, nullptr, CLSCTX_ALL, SensorManagerId, (void**)&manager)) && manager)
        ReadEverySensor(manager);
    INT_PTR result = DialogBoxParamW(instance, MAKEINTRESOURCEW(100), nullptr, DialogProc, 0);
    if (manager) manager->Release();
    if (SUCCEEDED(started)) CoUninitialize();
    return (int)result;
}
