#include "platform/thread_name.h"

#include "platform/win/wide.h"

namespace kestrovan::platform {

void name_this_thread(const std::string& name) {
    // SetThreadDescription exists from Windows 10 1607; looked up so the
    // program still starts on older systems.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description = [] {
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        return kernel ? reinterpret_cast<SetDescription>(
                            reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                      : nullptr;
    }();
    if (set_description) set_description(GetCurrentThread(), win::widen(name).c_str());
}

}  // namespace kestrovan::platform
